// @vitest-environment happy-dom
// The network panes against the daemon simulator: each shows the daemon's
// value, a refused change snaps back, and a failure is reported in the
// order each pane has (the store reloaded before or after the alert).
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount, type Component } from 'svelte';
import { setLocale } from '../../i18n';
import { connectionState } from '../../core/daemon/connection';
import { initialStatus, pollStatus, status } from '../../core/daemon/polling';
import { dnsLeak, homeServer, lanProxy, loadDnsLeak, loadSettings, settings } from '../../core/daemon/stores';
import { startSimulator, type Simulator } from '../../../sim/qeld-sim.mjs';
import DnsLeakPane from './DnsLeakPane.svelte';
import HomeNodePane from './HomeNodePane.svelte';
import KillSwitchPane from './KillSwitchPane.svelte';
import LanProxyPane from './LanProxyPane.svelte';
import OptimizationPane from './OptimizationPane.svelte';
import RestorePane from './RestorePane.svelte';

setLocale('en');

let sim: Simulator;
let view: ReturnType<typeof mount> | null = null;
let alerts: { text: string; checked: (boolean | null)[] }[];

beforeAll(async () => {
  sim = await startSimulator({ timing: { changeMs: 5, downloadMs: 5, reachabilityMs: 50 } });
});
afterAll(() => sim.close());

beforeEach(async () => {
  connectionState.set({ status: 'connected', host: `${sim.host}:${sim.port}`, username: null, password: null, isRemote: false } as never);
  status.set({ ...initialStatus });
  settings.set(null);
  dnsLeak.set(null);
  lanProxy.set(null);
  homeServer.set(null);
  alerts = [];
  // The alert records what the switches showed when it came up, then is
  // closed as the user would.
  watchAlerts();
  sim.control.clearRequests();
});

let dialogWatch: MutationObserver | null = null;
function watchAlerts() {
  dialogWatch?.disconnect();
  dialogWatch = new MutationObserver(() => {
    const text = document.querySelector('.app-dialog-text');
    if (!text || text.hasAttribute('data-seen')) return;
    text.setAttribute('data-seen', '');
    flushSync();
    alerts.push({ text: text.textContent ?? '', checked: switches().map((s) => s.checked) });
    document.querySelector<HTMLButtonElement>('.app-dialog-ok')?.click();
  });
  dialogWatch.observe(document.body, { childList: true, subtree: true });
}

afterEach(() => {
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
});

function show(component: Component) {
  view = mount(component, { target: document.body });
  flushSync();
}

const switches = () => [...document.querySelectorAll<HTMLInputElement>('.toggle input')];

async function until(probe: () => boolean, what: string, ms = 3000) {
  const end = Date.now() + ms;
  while (!probe()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
    flushSync();
  }
}

const calls = () => sim.control.requests().map((r) => `${r.method} ${r.path.split('?')[0]}`);

function toggle(i = 0) {
  switches()[i]!.click();
  flushSync();
}

describe('switches that reload before the alert', () => {
  it('puts the restore switch back on the daemon value before the alert, although the store did not change', async () => {
    await loadSettings();
    show(RestorePane);
    sim.control.clearRequests();
    expect(switches()[0]!.checked).toBe(false);
    sim.control.fail({ path: '/api/restore-connection', status: 400, error: 'Not now' });
    toggle();
    expect(switches()[0]!.checked).toBe(true);
    await until(() => alerts.length === 1, 'the alert');
    expect(alerts[0]).toEqual({ text: 'Failed: Not now', checked: [false] });
    expect(calls()).toEqual(['POST /api/restore-connection', 'GET /api/settings']);
  });

  it('shows what the daemon applied after an accepted change, and the line that goes with it', async () => {
    await pollStatus();
    await loadDnsLeak();
    show(DnsLeakPane);
    expect(switches()[0]!.checked).toBe(true);
    expect(document.querySelector('.dns-line')?.textContent).toBe('Enabled — engages automatically while TUN is on.');
    toggle();
    await until(() => sim.daemon.net.dns.enabled === false && !document.querySelector('.dns-line'), 'protection off');
    expect(switches()[0]!.checked).toBe(false);
    expect(alerts).toEqual([]);
  });
});

describe('switches that alert before the reload', () => {
  it('alerts a refused kill switch, then polls the status, which snaps it back', async () => {
    await pollStatus();
    show(KillSwitchPane);
    sim.control.clearRequests();
    sim.control.fail({ path: '/api/kill-switch', status: 409, error: 'Busy' });
    toggle();
    await until(() => alerts.length === 1, 'the alert');
    expect(alerts[0]!.text).toBe('Failed: Busy');
    await until(() => calls().includes('GET /api/status'), 'the status poll');
    await until(() => switches()[0]!.checked === false, 'the switch back off');
    expect(calls()).toEqual(['POST /api/kill-switch', 'GET /api/status']);
  });

  it('sends nothing for the current optimisation and alerts a refused one before reloading', async () => {
    await loadSettings();
    show(OptimizationPane);
    sim.control.clearRequests();
    const cards = () => [...document.querySelectorAll<HTMLButtonElement>('.optimization-card')];
    expect(cards().map((c) => c.getAttribute('aria-checked'))).toEqual(['true', 'false']);
    cards()[0]!.click();
    sim.control.fail({ path: '/api/outbound-optimization', status: 500, error: 'Engine busy' });
    cards()[1]!.click();
    flushSync();
    expect(cards().every((c) => c.disabled)).toBe(true);
    await until(() => alerts.length === 1 && !cards()[0]!.disabled, 'the alert and the reload');
    expect(alerts[0]!.text).toBe('Failed: Engine busy');
    expect(calls()).toEqual(['POST /api/outbound-optimization', 'GET /api/settings']);
    expect(cards().map((c) => c.getAttribute('aria-checked'))).toEqual(['true', 'false']);
  });
});

describe('exposed services', () => {
  it('keeps the LAN proxy switch disabled until its state is loaded on mount, never a stale off', async () => {
    sim.control.setState({ lan_proxy: { enabled: true, http: false } });
    sim.control.delay({ ms: 150, count: 1 });
    show(LanProxyPane);
    expect(switches()[0]!.disabled).toBe(true);
    await until(() => !switches()[0]!.disabled, 'the load');
    expect(switches()[0]!.checked).toBe(true);
    expect(document.querySelector('.lan-proxy-addrs')?.textContent).toBe('LAN clients: SOCKS 192.168.1.23:1080 · HTTP —');
    expect(calls()).toEqual(['GET /api/lan-proxy']);
    sim.control.setState({ lan_proxy: { enabled: false, http: true } });
  });

  it('shows the daemon message of the home node as text, never as markup', async () => {
    sim.control.setState({ home: { enabled: true, fails: true, lan_subnets: ['<b>10.0.0.0/8</b>'] } });
    show(HomeNodePane);
    await until(() => document.querySelectorAll('.home-line').length === 3, 'the home node lines');
    expect([...document.querySelectorAll('.home-line')].map((p) => p.textContent)).toEqual([
      'Share server is not running — check the log for [home] lines.',
      'Home networks reachable through it: <b>10.0.0.0/8</b>',
      'Could not listen on TCP port 52731: address already in use',
    ]);
    expect(document.querySelector('.setting-group b')).toBeNull();
    sim.control.setState({ home: { enabled: false, fails: false, lan_subnets: null } });
  });
});
