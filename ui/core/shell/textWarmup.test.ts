// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { warmTextStyles } from './textWarmup';

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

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
