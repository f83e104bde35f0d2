// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount, type Component } from 'svelte';
import { startSimulator, type Simulator } from '../../sim/qeld-sim.mjs';
import { connectionState } from '../core/daemon/connection';
import { installFakeBridge, type FakeBridge } from '../platform/testBridge';
import LogsView from './logs/LogsView.svelte';
import OutboundsView from './outbounds/OutboundsView.svelte';
import DriverRepairPane from './repair/DriverRepairPane.svelte';
import { logLines, logView, resetLogState } from './logs/logStore';
import { driverRepairClient } from './repair/store';
import { provideRepairSupport } from './repair/supportLink';
import { readable } from 'svelte/store';

let view: ReturnType<typeof mount> | null = null;
let sims: Simulator[] = [];
let bridge: FakeBridge | null = null;

async function sim(options: Parameters<typeof startSimulator>[0] = {}): Promise<Simulator> {
  const s = await startSimulator({ servers: 20, ...options });
  sims.push(s);
  return s;
}

function useDaemon(s: Simulator, isRemote = false, username: string | null = null, password: string | null = null) {
  connectionState.update((c) => ({ ...c, status: 'connected', host: `${s.host}:${s.port}`, isRemote, username, password }));
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
function show(component: Component<any>, props: Record<string, unknown> = {}) {
  view = mount(component, { target: document.body, props });
  flushSync();
}

const text = (selector: string) => document.querySelector(selector)?.textContent ?? null;

beforeEach(() => {
  resetLogState();
  driverRepairClient.reset();
});

afterEach(async () => {
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
  resetLogState();
  driverRepairClient.reset();
  bridge?.uninstall();
  bridge = null;
  await Promise.all(sims.map((s) => s.close()));
  sims = [];
  connectionState.update((c) => ({ ...c, isRemote: false, username: null, password: null }));
  provideRepairSupport(null);
});

const button = (action: string) => document.querySelector<HTMLButtonElement>(`[data-action="${action}"]`);

async function until(check: () => void, timeout = 8000) {
  await vi.waitFor(
    () => {
      flushSync();
      check();
    },
    { timeout, interval: 50 },
  );
}

describe('LogsView', () => {
  it('shows daemon text as text, with classes only from its own list', () => {
    logLines.set([
      '2025/01/02 03:04:05.678 [qeld] <img src=x onerror="window.hit=1"> failed',
      '2025/01/02 03:04:05.678 from tcp:<b>a</b>:1 accepted tcp:b:2 [tun -> "><script>x</script>]',
      '<svg onload=alert(1)>',
    ]);
    show(LogsView, { onnavigate: () => undefined });
    const output = document.querySelector('.log-output')!;
    expect(output.querySelector('img, b, script, svg')).toBeNull();
    expect(output.textContent).toContain('<img src=x onerror="window.hit=1"> failed');
    expect(output.textContent).toContain('<svg onload=alert(1)>');
    const allowed = new Set([
      'entry', 'row', 'cont', 'ts', 'proto-tcp', 'proto-udp', 'addr', 'arrow', 'bracket', 'tag', 'ai', 'err', 'warn', 'ok', 'info',
      'dim', 'tag-tun', 'tag-socks', 'tag-http', 'tag-api', 'tag-proxy', 'tag-direct', 'tag-block', 'tag-dns', 'tag-other',
    ]);
    for (const el of output.querySelectorAll('.entry, .entry *')) {
      for (const cls of el.classList) if (!cls.startsWith('svelte-')) expect(allowed).toContain(cls);
    }
  });

  it('keeps only the lines near the view in the page', () => {
    logLines.set(Array.from({ length: 10_000 }, (_, i) => `2025/01/02 03:04:05.678 [Info] line ${i}`));
    show(LogsView, { onnavigate: () => undefined });
    const entries = document.querySelectorAll('.log-output .entry').length;
    expect(entries).toBeGreaterThan(0);
    expect(entries).toBeLessThan(200);
    expect(document.querySelector('.log-output')?.getAttribute('data-lines')).toBe('10000');
  });

  it('shows the tabs in order, marks the selected one and empties the lines on a switch', async () => {
    const s = await sim();
    useDaemon(s);
    logLines.set(['2025/01/02 03:04:05.678 [Info] old']);
    show(LogsView, { onnavigate: () => undefined });
    const tabs = [...document.querySelectorAll<HTMLButtonElement>('[role="tab"]')];
    expect(tabs.map((b) => b.textContent)).toEqual(['Daemon', 'Connections', 'Home node', 'All', 'Outbounds']);
    expect(document.querySelector('[role="tablist"]')?.getAttribute('aria-label')).toBe('Log stream');
    expect(tabs[0].getAttribute('aria-selected')).toBe('true');
    tabs[1].click();
    flushSync();
    expect(tabs[1].classList.contains('active')).toBe(true);
    expect(text('.log-output')?.trim()).toBe('No logs available.');
    tabs[4].click();
    flushSync();
    expect(document.querySelector('.log-output')).toBeNull();
    expect(document.querySelector('.monitor')).not.toBeNull();
    await vi.waitFor(() => {
      flushSync();
      expect(document.querySelector('.monitor')?.getAttribute('data-loaded')).toBe('true');
    });
  });

  it('reads Copied! after a copy and Copy again 1.5 s later; Failed when it fails', async () => {
    const s = await sim();
    useDaemon(s);
    bridge = installFakeBridge();
    bridge.answer('plugin:clipboard-manager|write_text', null);
    show(LogsView, { onnavigate: () => undefined });
    const copy = document.querySelector<HTMLButtonElement>('[data-action="copy"]')!;
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      copy.click();
      await vi.waitFor(() => {
        flushSync();
        expect(copy.textContent).toBe('Copied!');
      });
      vi.advanceTimersByTime(1500);
      flushSync();
      expect(copy.textContent).toBe('Copy');
      bridge.answer('plugin:clipboard-manager|write_text', () => {
        throw 'clipboard unavailable';
      });
      copy.click();
      await vi.waitFor(() => {
        flushSync();
        expect(copy.textContent).toBe('Failed');
      });
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('OutboundsView', () => {
  it('is empty before the first answer, then a row per outbound with known chips only', async () => {
    const s = await sim();
    useDaemon(s);
    s.control.diagnostics('outbounds', {
      list: [
        { tag: 'proxy-a', transport: 'quic', endpoint: 'a:443', status: 'cooldown', active: 0, successes: 2, failures: 3, latency_ms: null, down_bps: null, uplink: 0, downlink: 1048576 },
        { tag: 'proxy-a', transport: 'tls', endpoint: 'a:8443', status: 'ok" onmouseover="x', active: 1, successes: 5, failures: 0, latency_ms: 12.6, down_bps: 1536, uplink: 0, downlink: 0 },
        { tag: '<i>b</i>', transport: 'ws', endpoint: 'b:80', status: 'degraded', active: 2, successes: 1, failures: 0 },
      ],
    });
    s.control.delay({ ms: 200, count: 1 });
    show(OutboundsView);
    expect(document.querySelector('.monitor .empty')?.textContent).toBe('');
    await vi.waitFor(() => {
      flushSync();
      expect(document.querySelectorAll('.ob-row')).toHaveLength(3);
    });
    const rows = [...document.querySelectorAll('.ob-row')];
    const cells = (r: Element) => [...r.querySelectorAll('[role=cell]')].map((c) => c.textContent);
    expect(cells(rows[0])).toEqual(['proxy-a', 'quic', 'a:443', 'cooldown', '0', '2', '3', '–', '–', '0 B / 1.0 MB']);
    expect(cells(rows[1])).toEqual(['proxy-a', 'tls', 'a:8443', 'ok', '1', '5', '0', '13 ms', '1.5 KB/s', '0 B / 0 B']);
    expect(rows[0].classList.contains('benched')).toBe(true);
    expect(rows[0].querySelectorAll('[role=cell]')[6].classList.contains('bad')).toBe(true);
    expect(rows[1].querySelectorAll('[role=cell]')[6].classList.contains('bad')).toBe(false);
    const chipClasses = rows.map((r) => [...r.querySelector('.chip')!.classList].filter((c) => !c.startsWith('svelte-')));
    expect(chipClasses).toEqual([['chip', 'cooldown'], ['chip'], ['chip', 'degraded']]);
    expect(document.querySelector('.ob-row i')).toBeNull();
    expect(cells(rows[2])[0]).toBe('<i>b</i>');
    expect(text('.monitor .hint')).toBe('Live view of every server endpoint the engine balances across.');
  });

  it('holds only the rows in view of the tab, however many outbounds there are', async () => {
    const s = await sim();
    useDaemon(s);
    s.control.diagnostics('outbounds', { extra: 500 });
    show(OutboundsView);
    const monitor = document.querySelector<HTMLElement>('.monitor')!;
    monitor.style.overflowY = 'auto'; // the component's style sheet is not applied here
    Object.defineProperty(monitor, 'clientHeight', { configurable: true, get: () => 300 });
    await vi.waitFor(() => {
      flushSync();
      expect(document.querySelectorAll('.ob-row').length).toBeGreaterThan(5);
    });
    await new Promise((r) => setTimeout(r, 200));
    flushSync();
    const drawn = document.querySelectorAll('.ob-row').length;
    expect(drawn).toBeLessThan(60);
    expect(document.querySelector<HTMLElement>('.wl-list')!.style.height).not.toBe('');
  });

  it('shows the empty text for an answer without outbounds and for a failure', async () => {
    const s = await sim();
    useDaemon(s);
    s.control.garble({ path: '/api/outbounds', body: '{}', count: 1 });
    s.control.fail({ path: '/api/outbounds', count: 1 });
    show(OutboundsView);
    await vi.waitFor(() => {
      flushSync();
      expect(text('.monitor .empty')).toBe('Not connected — no engine outbounds to show.');
    });
  });
});

describe('DriverRepairPane', () => {
  it('stays hidden for a local daemon and for a remote daemon that is not on Windows', async () => {
    const linux = await sim();
    useDaemon(linux, true);
    show(DriverRepairPane);
    await new Promise((r) => setTimeout(r, 200));
    flushSync();
    expect(document.querySelector('.driver-repair')).toBeNull();
    unmount(view!);
    view = null;
    const win = await sim({ platform: 'windows' });
    useDaemon(win, false);
    show(DriverRepairPane);
    await new Promise((r) => setTimeout(r, 200));
    flushSync();
    expect(document.querySelector('.driver-repair')).toBeNull();
    expect(win.control.requests().map((r) => r.path)).toEqual([]);
  });

  it('follows a repair on a remote Windows daemon from "Starting" to its result', async () => {
    const s = await sim({ platform: 'windows', timing: { repairPhaseMs: 150 } });
    useDaemon(s, true);
    s.control.diagnostics('repair', { connection_verified: false });
    show(DriverRepairPane);
    await vi.waitFor(() => {
      flushSync();
      expect(document.querySelector('.driver-repair h3')?.textContent).toBe('Repair VPN driver');
    });
    // Idle: no result line and no actions.
    expect(document.querySelector('[data-field="result"]')).toBeNull();
    expect(document.querySelector('[data-action="copy"]')).toBeNull();

    s.control.delay({ ms: 300, count: 1 });
    document.querySelector<HTMLButtonElement>('[data-action="repair"]')!.click();
    flushSync();
    expect(text('[data-field="phase"]')).toBe('Starting driver repair…');
    expect(document.querySelector('.driver-repair')?.getAttribute('aria-busy')).toBe('true');
    expect(document.querySelector<HTMLButtonElement>('[data-action="repair"]')!.disabled).toBe(true);
    await vi.waitFor(
      () => {
        flushSync();
        expect(text('[data-field="phase"]')).toMatch(/^(Checking|Reading)/);
      },
      { timeout: 3000 },
    );
    await vi.waitFor(
      () => {
        flushSync();
        expect(text('[data-field="result"]')).toBe(
          'The driver passed its test. Connect to check the VPN, or send the report if it still fails.',
        );
      },
      { timeout: 8000, interval: 100 },
    );
    expect(document.querySelector('details pre')?.textContent).toMatch(/^QEL Windows driver repair\nAttempt: rep-/);
    expect(document.querySelector('[data-action="send"]')).not.toBeNull();
  }, 15_000);
});

describe('DriverRepairPane with a remote Windows daemon behind a login', () => {
  const USER = 'admin';
  const PASSWORD = 'pä55:word';

  async function remote(phaseMs = 60) {
    const s = await sim({ platform: 'windows', user: USER, password: PASSWORD, timing: { repairPhaseMs: phaseMs } });
    useDaemon(s, true, USER, PASSWORD);
    return s;
  }

  it('copies, saves (twice) and sends the report of a finished repair; a new start clears the sent mark', async () => {
    const s = await remote();
    bridge = installFakeBridge();
    bridge.answer('plugin:clipboard-manager|write_text', null);
    bridge.answer('save_support_attachment', null);
    const sendLogs = vi.fn(() => Promise.resolve({ id: 'm1' }));
    provideRepairSupport({
      busy: readable(false),
      refresh: () => Promise.resolve({ chat_available: true }),
      sendDriverRepairLogs: sendLogs,
      lastError: () => '',
    });
    s.control.diagnostics('repair', { connection_verified: true });
    show(DriverRepairPane);
    await until(() => expect(button('repair')).not.toBeNull());
    button('repair')!.click();
    await until(() => expect(text('[data-field="result"]')).toBe('Driver repaired and VPN connection verified.'));
    const auth = s.control.requests().filter((r) => r.path.startsWith('/api/'));
    expect(auth.length).toBeGreaterThan(2);
    for (const r of auth) expect(r.headers.authorization).toBe(`Basic ${Buffer.from(`${USER}:${PASSWORD}`).toString('base64')}`);

    const reportText = document.querySelector('details pre')!.textContent!;
    const attempt = /Attempt: (\S+)/.exec(reportText)![1];
    button('save')!.click();
    await until(() => expect(bridge!.calls.filter((c) => c.cmd === 'save_support_attachment')).toHaveLength(1));
    button('save')!.click();
    await until(() => expect(bridge!.calls.filter((c) => c.cmd === 'save_support_attachment')).toHaveLength(2));
    for (const call of bridge.calls.filter((c) => c.cmd === 'save_support_attachment')) {
      expect(call.args.name).toBe(`qel-driver-repair-${attempt}.txt`);
      expect(new TextDecoder().decode(new Uint8Array(call.args.data as number[]))).toBe(reportText);
    }

    button('copy')!.click();
    await until(() => expect(button('copy')!.textContent!.trim()).toBe('Copied'));
    expect(bridge.calls.find((c) => c.cmd === 'plugin:clipboard-manager|write_text')?.args.text).toBe(reportText);

    button('send')!.click();
    await until(() => expect(button('send')!.textContent!.trim()).toBe('Report queued for support.'));
    expect(button('send')!.disabled).toBe(true);
    button('send')!.click();
    expect(sendLogs).toHaveBeenCalledTimes(1);

    button('repair')!.click();
    await until(() => expect(button('send')?.textContent?.trim()).toBe('Send report to support'));
    expect(button('send')!.disabled).toBe(false);
  }, 20_000);

  it('follows a repair that another client started when the start is refused', async () => {
    const s = await remote(150);
    show(DriverRepairPane);
    await until(() => expect(button('repair')).not.toBeNull());
    const other = await fetch(`${s.url}/api/driver-repair`, {
      method: 'POST',
      headers: { Authorization: `Basic ${Buffer.from(`${USER}:${PASSWORD}`).toString('base64')}` },
    });
    expect(other.status).toBe(200);
    button('repair')!.click();
    await until(() => expect(text('[data-field="phase"]')).toMatch(/…$/));
    expect(document.querySelector('[role="alert"]')).toBeNull();
    expect(document.body.textContent).not.toContain('repair.');
    await until(() => expect(text('[data-field="result"]')).toBe('The driver passed its test. Connect to check the VPN, or send the report if it still fails.'), 10_000);
    expect(document.body.textContent).not.toContain('repair.');
  }, 20_000);

  it('starts over at once when the window turns to another daemon', async () => {
    const s = await remote(200);
    show(DriverRepairPane);
    await until(() => expect(button('repair')).not.toBeNull());
    button('repair')!.click();
    await until(() => expect(text('[data-field="phase"]')).toMatch(/^Checking|^Reading/));
    const other = await sim();
    connectionState.update((c) => ({ ...c, host: `${other.host}:${other.port}` }));
    flushSync();
    expect(document.querySelector('[data-field="phase"]')).toBeNull();
    expect(document.querySelector('.driver-repair')?.getAttribute('aria-busy')).toBe('false');
    await new Promise((r) => setTimeout(r, 1500));
    flushSync();
    expect(document.querySelector('[data-field="phase"]')).toBeNull();
    expect(s.control.requests().length).toBeGreaterThan(0);
  }, 20_000);
});
