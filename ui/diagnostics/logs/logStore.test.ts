import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { startSimulator, type Simulator } from '../../../sim/qeld-sim.mjs';
import { connectionState } from '../../core/daemon/connection';
import { installFakeBridge, type FakeBridge } from '../../platform/testBridge';
import {
  LOAD_FAILED_LINE,
  LOG_LINE_LIMIT,
  autoRefresh,
  copyAllLogs,
  logLines,
  logTiming,
  logView,
  refreshLogs,
  resetLogState,
  selectLogView,
  startLogRefresh,
  stopLogRefresh,
  toggleAutoRefresh,
} from './logStore';

let sims: Simulator[] = [];
let bridge: FakeBridge | null = null;

async function sim(): Promise<Simulator> {
  const s = await startSimulator({ servers: 20 });
  sims.push(s);
  return s;
}

function useDaemon(s: Simulator) {
  connectionState.update((c) => ({ ...c, status: 'connected', host: `${s.host}:${s.port}` }));
}

/** Marks each stream with a line of its own, so tests can tell them apart. */
function mark(s: Simulator) {
  for (const stream of ['main', 'flows', 'home']) {
    s.control.diagnostics('logs/append', { stream, lines: [`${stream}-marker`], stamp: false });
  }
}

const last = () => get(logLines)[get(logLines).length - 1];

beforeEach(() => {
  resetLogState();
});
afterEach(async () => {
  resetLogState();
  bridge?.uninstall();
  bridge = null;
  vi.useRealTimers();
  await Promise.all(sims.map((s) => s.close()));
  sims = [];
});

describe('log stores', () => {
  it('loads the selected stream, and all streams for "all"', async () => {
    const s = await sim();
    useDaemon(s);
    mark(s);
    await refreshLogs();
    expect(last()).toBe('main-marker');
    selectLogView('all');
    await vi.waitFor(() => expect(get(logLines).length).toBeGreaterThan(0));
    expect(get(logLines)).toEqual(expect.arrayContaining(['main-marker', 'flows-marker', 'home-marker']));
    const paths = s.control.requests().map((r) => r.path);
    expect(paths).toEqual(['/api/logs?stream=main', '/api/logs']);
  });

  it('shows a line of megabytes cut; Copy still takes it whole', async () => {
    const s = await sim();
    useDaemon(s);
    const huge = 'L'.repeat(2_000_000);
    s.control.diagnostics('logs/append', { stream: 'main', lines: [huge], stamp: false });
    await refreshLogs();
    expect(last()).toHaveLength(LOG_LINE_LIMIT);
    expect(last().endsWith('…')).toBe(true);
    bridge = installFakeBridge();
    bridge.answer('plugin:clipboard-manager|write_text', null);
    await copyAllLogs();
    const written = bridge.calls.find((c) => c.cmd === 'plugin:clipboard-manager|write_text');
    expect(String(written?.args.text)).toContain(huge);
  });

  it('never shows a slow answer of the tab that was left', async () => {
    const s = await sim();
    useDaemon(s);
    mark(s);
    selectLogView('flows');
    await vi.waitFor(() => expect(last()).toBe('flows-marker'));

    s.control.diagnostics('logs/delay', { stream: 'flows', ms: 400, count: 1 });
    const slow = refreshLogs();
    await new Promise((r) => setTimeout(r, 50));
    selectLogView('main');
    expect(get(logLines)).toEqual([]);
    await slow;
    await vi.waitFor(() => expect(last()).toBe('main-marker'));
    await new Promise((r) => setTimeout(r, 100));
    expect(get(logLines)).not.toContain('flows-marker');
  });

  it('drops an earlier answer of the same tab that arrives after a later one, and one asked before the tab was selected again', async () => {
    const s = await sim();
    useDaemon(s);
    mark(s);
    await refreshLogs();
    s.control.diagnostics('logs/delay', { stream: 'main', ms: 400, count: 1 });
    const slow = refreshLogs();
    await new Promise((r) => setTimeout(r, 50));
    s.control.diagnostics('logs/append', { stream: 'main', lines: ['newer'], stamp: false });
    await refreshLogs();
    expect(last()).toBe('newer');
    await slow;
    expect(last()).toBe('newer');

    // main → flows → main while a main answer is on its way.
    s.control.diagnostics('logs/delay', { stream: 'main', ms: 400, count: 1 });
    const old = refreshLogs();
    selectLogView('flows');
    s.control.diagnostics('logs/append', { stream: 'main', lines: ['newest'], stamp: false });
    selectLogView('main');
    await vi.waitFor(() => expect(last()).toBe('newest'));
    await old;
    expect(last()).toBe('newest');
  });

  it('keeps a slow daemon visible: an answer slower than the refresh still shows', async () => {
    const s = await sim();
    useDaemon(s);
    mark(s);
    s.control.diagnostics('logs/delay', { stream: 'main', ms: 300 });
    await refreshLogs();
    expect(last()).toBe('main-marker');
  });

  it('drops the answer of the daemon the window no longer talks to, and its lines', async () => {
    const a = await sim();
    const b = await sim();
    useDaemon(a);
    a.control.diagnostics('logs/append', { stream: 'main', lines: ['from-a'], stamp: false });
    b.control.diagnostics('logs/append', { stream: 'main', lines: ['from-b'], stamp: false });
    await refreshLogs();
    expect(last()).toBe('from-a');

    a.control.diagnostics('logs/delay', { stream: 'main', ms: 300, count: 1 });
    const slow = refreshLogs();
    await new Promise((r) => setTimeout(r, 50));
    useDaemon(b);
    const fresh = refreshLogs();
    expect(get(logLines)).toEqual([]);
    await Promise.all([slow, fresh]);
    expect(last()).toBe('from-b');
    expect(get(logLines)).not.toContain('from-a');
  });

  it('shows a failure as one line and replaces it with the next answer', async () => {
    const s = await sim();
    useDaemon(s);
    mark(s);
    s.control.fail({ path: '/api/logs', status: 500 });
    await refreshLogs();
    expect(get(logLines)).toEqual([LOAD_FAILED_LINE]);
    await refreshLogs();
    expect(last()).toBe('main-marker');
  });

  it('does nothing on the outbounds tab', async () => {
    const s = await sim();
    useDaemon(s);
    logView.set('outbounds');
    await refreshLogs();
    expect(s.control.requests()).toEqual([]);
  });

  it('refreshes every 3 s while auto-refresh is on, one timer at most', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const s = await sim();
    useDaemon(s);
    startLogRefresh();
    startLogRefresh();
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(logTiming.refreshEvery * 2);
    await vi.waitFor(() => expect(s.control.requests()).toHaveLength(2));
    toggleAutoRefresh();
    expect(get(autoRefresh)).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    toggleAutoRefresh();
    expect(vi.getTimerCount()).toBe(1);
    stopLogRefresh();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('copies every stream with the context first, whatever tab is selected', async () => {
    const s = await sim();
    useDaemon(s);
    bridge = installFakeBridge();
    bridge.answer('plugin:clipboard-manager|write_text', null);
    const t = Date.now();
    s.daemon.now = () => t;
    s.control.diagnostics('logs/fill', { stream: 'main', count: 500 });
    logView.set('flows');
    const expected = s.daemon.logLines(null, 300);
    await copyAllLogs();
    expect(s.control.requests().map((r) => r.path)).toEqual(['/api/logs']);
    const written = bridge.calls.find((c) => c.cmd === 'plugin:clipboard-manager|write_text');
    expect(expected.context.length).toBeGreaterThan(0);
    expect(written?.args.text).toBe([...expected.context, ...expected.lines].join('\n'));
  });
});
