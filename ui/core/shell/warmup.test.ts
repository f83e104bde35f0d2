// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { showOnceWhileIdle, warmTextStyles } from './warmup';

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

function idleQueue() {
  const queue: (() => void)[] = [];
  const schedule = (run: () => void) => {
    queue.push(run);
    return () => void queue.splice(queue.indexOf(run), 1);
  };
  return { queue, schedule };
}

describe('warmTextStyles', () => {
  it('lays out one hidden probe per style, one style per task, after the delay, and leaves nothing behind', () => {
    vi.useFakeTimers();
    const laidOut: string[] = [];
    const width = vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockImplementation(function (this: HTMLElement) {
      expect(this.isConnected).toBe(true);
      expect(this.style.visibility).toBe('hidden');
      laidOut.push(this.style.cssText);
      return 10;
    });
    const queue: (() => void)[] = [];
    const schedule = (run: () => void) => {
      queue.push(run);
      return () => queue.splice(queue.indexOf(run), 1);
    };
    warmTextStyles([['1rem', 600], ['0.75rem', 500, 'font-variant-numeric:tabular-nums']], 1000, schedule);
    vi.advanceTimersByTime(999);
    expect(queue).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(queue).toHaveLength(1);
    queue.shift()!();
    expect(laidOut).toHaveLength(1);
    expect(laidOut[0]).toMatch(/font-size: 1rem.*font-weight: 600/);
    queue.shift()!();
    expect(laidOut[1]).toMatch(/font-variant-numeric: tabular-nums/);
    expect(queue).toHaveLength(0);
    expect(document.body.children).toHaveLength(0);
    width.mockRestore();
  });

  it('stops where it is when cancelled, before or during the steps', () => {
    vi.useFakeTimers();
    const queue: (() => void)[] = [];
    const schedule = (run: () => void) => {
      queue.push(run);
      return () => queue.splice(queue.indexOf(run), 1);
    };
    warmTextStyles([['1rem', 400]], 100, schedule)();
    vi.advanceTimersByTime(200);
    expect(queue).toHaveLength(0);

    const stop = warmTextStyles([['1rem', 400], ['2rem', 400]], 0, schedule);
    vi.advanceTimersByTime(0);
    queue.shift()!();
    expect(queue).toHaveLength(1);
    stop();
    expect(queue).toHaveLength(0);
  });
});

describe('showOnceWhileIdle', () => {
  it('shows once in an idle task after the delay, hides after the time given, and never again', () => {
    vi.useFakeTimers();
    const { queue, schedule } = idleQueue();
    const calls: boolean[] = [];
    showOnceWhileIdle((on) => calls.push(on), () => true, 3000, 1000, schedule);
    vi.advanceTimersByTime(2999);
    expect(queue).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(calls).toEqual([]); // waits for the idle task
    queue.shift()!();
    expect(calls).toEqual([true]);
    vi.advanceTimersByTime(999);
    expect(calls).toEqual([true]);
    vi.advanceTimersByTime(1);
    expect(calls).toEqual([true, false]);
    vi.advanceTimersByTime(10_000);
    expect(queue).toHaveLength(0);
    expect(calls).toEqual([true, false]);
  });

  it('does nothing when no longer wanted by then, and hides at once when stopped while shown', () => {
    vi.useFakeTimers();
    const { queue, schedule } = idleQueue();
    const calls: boolean[] = [];
    let wanted = true;
    showOnceWhileIdle((on) => calls.push(on), () => wanted, 0, 1000, schedule);
    wanted = false;
    vi.advanceTimersByTime(0);
    queue.shift()!();
    expect(calls).toEqual([]);

    wanted = true;
    const stop = showOnceWhileIdle((on) => calls.push(on), () => wanted, 0, 1000, schedule);
    vi.advanceTimersByTime(0);
    queue.shift()!();
    stop();
    expect(calls).toEqual([true, false]);
    vi.advanceTimersByTime(5000);
    expect(calls).toEqual([true, false]);
  });
});
