import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DaemonApiError, DaemonTransportError } from '../../core/daemon/errors';
import { DriverRepairClient, type DriverRepairState, type LocalRepairCommands } from './client';
import type { DriverRepairReport } from './report';

const idle: DriverRepairReport = { attempt_id: '', status: 'idle', phase: '' };
const running = (phase: string, attempt = 'a2'): DriverRepairReport => ({ attempt_id: attempt, status: 'running', phase });
const done = (status = 'repaired', attempt = 'a2'): DriverRepairReport => ({ attempt_id: attempt, status, finished_at: 'x' });

/** A daemon whose answers the test sets; each read takes the current one. */
function daemon() {
  const d = {
    get: (): Promise<unknown> => Promise.resolve(idle),
    post: (): Promise<unknown> => Promise.resolve(running('checking_service')),
    reads: 0,
    posts: 0,
  };
  const request = (method: 'GET' | 'POST') => {
    if (method === 'POST') {
      d.posts += 1;
      return d.post();
    }
    d.reads += 1;
    return d.get();
  };
  return { d, request };
}

function client(local: LocalRepairCommands | null = null) {
  const { d, request } = daemon();
  const published: DriverRepairState[] = [];
  const c = new DriverRepairClient(request, (s) => published.push(s), local);
  const last = () => published[published.length - 1];
  return { c, d, published, last };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('DriverRepairClient', () => {
  it('follows a started repair once a second with the elapsed time, then stops at its result', async () => {
    const { c, d, last } = client();
    const starting = c.start();
    expect(last()).toMatchObject({ busy: true, report: null, error: '', elapsed_seconds: 0 });
    await starting;
    expect(last()).toMatchObject({ busy: true, report: running('checking_service') });

    d.get = () => Promise.resolve(running('testing_driver'));
    await vi.advanceTimersByTimeAsync(1000);
    expect(last().report?.phase).toBe('testing_driver');
    await vi.advanceTimersByTimeAsync(2000);
    expect(last().elapsed_seconds).toBe(3);

    d.get = () => Promise.resolve(done());
    await vi.advanceTimersByTimeAsync(1000);
    expect(last()).toMatchObject({ busy: false, report: done(), error: '', elapsed_seconds: 0 });
    const reads = d.reads;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(d.reads).toBe(reads);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('waits for a service that restarts during the repair, and gives up six minutes after the start', async () => {
    const { c, d, last } = client();
    await c.start();
    d.get = () => Promise.reject(new DaemonTransportError(false));
    await vi.advanceTimersByTimeAsync(20_000);
    expect(last()).toMatchObject({ busy: true, waiting_for_service: true, error: '' });
    d.get = () => Promise.resolve(running('starting_service'));
    await vi.advanceTimersByTimeAsync(1000);
    expect(last()).toMatchObject({ busy: true, waiting_for_service: false, report: running('starting_service') });

    d.get = () => Promise.reject(new DaemonTransportError(false));
    await vi.advanceTimersByTimeAsync(330_000);
    expect(last()).toMatchObject({ busy: true, error: '' });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(last()).toMatchObject({ busy: false, error: 'Daemon unreachable' });
  });

  it('shows a failed read while idle as the error', async () => {
    const { c, d, last } = client();
    d.get = () => Promise.reject(new DaemonTransportError(false));
    await c.refresh();
    expect(last()).toMatchObject({ busy: false, error: 'Daemon unreachable', waiting_for_service: false });
    d.get = () => Promise.resolve('not a report');
    await c.refresh();
    expect(last()).toMatchObject({ busy: false, error: 'The driver repair report could not be read' });
  });

  it('follows a repair that was already running when the daemon refused the start', async () => {
    const { c, d, last } = client();
    d.post = () => Promise.reject(new DaemonApiError('A driver repair is already running', 400, 'repair_running'));
    d.get = () => Promise.resolve(running('removing_driver', 'other'));
    await c.start();
    expect(last()).toMatchObject({ busy: true, error: '', report: running('removing_driver', 'other') });
    d.get = () => Promise.resolve(done('failed', 'other'));
    await vi.advanceTimersByTimeAsync(1000);
    expect(last()).toMatchObject({ busy: false, report: done('failed', 'other') });
  });

  it('keeps the refusal and shows the current report when nothing runs', async () => {
    const { c, d, last } = client();
    d.post = () => Promise.reject(new DaemonApiError('Restart Windows first', 400, null));
    d.get = () => Promise.resolve(done('restart_required', 'a1'));
    await c.start();
    expect(last()).toMatchObject({ busy: false, error: 'Restart Windows first', report: done('restart_required', 'a1') });
    expect(vi.getTimerCount()).toBe(0);

    // Other refusals only say why.
    d.post = () => Promise.reject(new DaemonApiError('Internal error', 500, null));
    const reads = d.reads;
    await c.start();
    expect(last()).toMatchObject({ busy: false, error: 'Internal error' });
    expect(d.reads).toBe(reads);
  });

  it('drops every late answer after a reset', async () => {
    const { c, d, last, published } = client();
    let answer: (v: unknown) => void = () => undefined;
    d.post = () => new Promise((r) => (answer = r));
    const starting = c.start();
    c.reset();
    expect(last()).toEqual({ report: null, busy: false, error: '', waiting_for_service: false, elapsed_seconds: 0 });
    const count = published.length;
    answer(running('checking_service'));
    await starting;
    await vi.advanceTimersByTimeAsync(5000);
    expect(published.length).toBe(count);

    let read: (v: unknown) => void = () => undefined;
    d.get = () => new Promise((r) => (read = r));
    const reading = c.refresh();
    c.reset();
    read(running('testing_driver'));
    await reading;
    expect(last().report).toBeNull();
  });

  it('starts through the local commands when the daemon is unreachable and waits for the new attempt', async () => {
    const local = {
      read: vi.fn<() => Promise<unknown>>(() => Promise.resolve(done('failed', 'a1'))),
      start: vi.fn<() => Promise<unknown>>(() => Promise.resolve(null)),
    };
    const { c, d, last } = client(local);
    d.post = () => Promise.reject(new DaemonTransportError(false));
    d.get = () => Promise.reject(new DaemonTransportError(false));
    await c.start();
    expect(local.start).toHaveBeenCalledTimes(1);
    expect(last()).toMatchObject({ busy: true, error: '' });

    // The old attempt's report changes nothing until the new one appears.
    await vi.advanceTimersByTimeAsync(3000);
    expect(last()).toMatchObject({ busy: true, report: null });
    local.read.mockImplementation(() => Promise.resolve(running('installing_driver', 'a3')));
    await vi.advanceTimersByTimeAsync(1000);
    expect(last()).toMatchObject({ busy: true, report: running('installing_driver', 'a3') });
  });

  it('gives up on a local start that never writes its report', async () => {
    const local = { read: () => Promise.resolve(idle), start: () => Promise.resolve(null) };
    const { c, d, last } = client(local);
    d.post = () => Promise.reject(new DaemonApiError('No such endpoint', 404, 'not_found'));
    d.get = () => Promise.reject(new DaemonTransportError(false));
    await c.start();
    await vi.advanceTimersByTimeAsync(29_000);
    expect(last()).toMatchObject({ busy: true, error: '' });
    await vi.advanceTimersByTimeAsync(3000);
    expect(last()).toMatchObject({ busy: false, error: 'Repair helper did not start' });
  });

  it('takes a local repair that already runs instead of starting another', async () => {
    const local = { read: () => Promise.resolve(running('testing_driver', 'a9')), start: vi.fn(() => Promise.resolve(null)) };
    const { c, d, last } = client(local);
    d.post = () => Promise.reject(new DaemonTransportError(true));
    await c.start();
    expect(local.start).not.toHaveBeenCalled();
    expect(last()).toMatchObject({ busy: true, report: running('testing_driver', 'a9') });
  });

  it('ignores a second start while busy', async () => {
    const { c, d } = client();
    await c.start();
    await c.start();
    expect(d.posts).toBe(1);
  });
});
