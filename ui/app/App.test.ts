// @vitest-environment happy-dom
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { startSimulator, type Simulator } from '../../sim/qeld-sim.mjs';
import { setLocale } from '../i18n';
import { connect } from '../core/daemon/api';
import { connectionState, connectionTiming, localDaemonHost } from '../core/daemon/connection';
import { initialStatus, pollingTiming, status, stopPolling } from '../core/daemon/polling';
import { settings } from '../core/daemon/stores';
import { servers } from '../core/servers/servers';
import { closedHost, quietCancelledAnimations, until } from '../core/daemon/testkit';
import App from './App.svelte';

// Start-up decodes the world map; on a busy machine that takes a while.
vi.setConfig({ testTimeout: 20_000 });

const timing = { ...connectionTiming };
const pollEvery = pollingTiming.intervalMs;
let app: ReturnType<typeof mount> | null = null;
const sims: Simulator[] = [];
const invoked: string[] = [];

async function sim(options: Parameters<typeof startSimulator>[0] = {}): Promise<Simulator> {
  const s = await startSimulator({ servers: 60, seed: 7, ...options });
  sims.push(s);
  return s;
}

const addr = (s: Simulator) => new URL(s.url).host;
const paths = (s: Simulator) => s.control.requests().map((r) => `${r.method} ${r.path}`);
const count = (s: Simulator, path: string) => paths(s).filter((p) => p === `GET ${path}`).length;

beforeAll(quietCancelledAnimations);

beforeEach(() => {
  setLocale('en');
  localStorage.clear();
  invoked.length = 0;
  (window as unknown as Record<string, unknown>).__QEL__ = {
    invoke: async (cmd: string) => {
      invoked.push(cmd);
      if (cmd === 'plugin:app|version') return '3.14.2';
      return null; // no tray icon, no stored secret, window calls succeed
    },
    transformCallback: () => 0,
    unregisterCallback: () => undefined,
  };
  Object.assign(connectionTiming, timing, { startupAttempts: 1, startupGapMs: 5, probeTimeoutMs: 500 });
  pollingTiming.intervalMs = 60;
  connectionState.set({ status: 'probing', host: localDaemonHost, username: null, password: null, isRemote: false });
  status.set({ ...initialStatus });
  settings.set(null);
  servers.set([]);
});

afterEach(async () => {
  if (app) unmount(app);
  app = null;
  stopPolling();
  document.body.innerHTML = '';
  while (sims.length) await sims.pop()!.close();
});

afterAll(() => {
  pollingTiming.intervalMs = pollEvery;
  Object.assign(connectionTiming, timing);
});

function start() {
  document.body.innerHTML = '<div id="app"></div>';
  app = mount(App, { target: document.getElementById('app')! });
  flushSync();
}

async function settled(check: () => boolean, ms = 10_000) {
  await until(() => {
    flushSync();
    return check();
  }, ms);
}

const live = () => document.querySelector('[role="status"][aria-live="polite"]')!.textContent;
const panelTitle = () => document.querySelector('#slide-panel-title')?.textContent ?? null;

describe('start-up', () => {
  it('shows the main layout as disconnected while probing, and shows the window', async () => {
    connectionTiming.localHost = await closedHost();
    connectionTiming.probeTimeoutMs = 2000;
    start();
    expect(document.querySelector('.titlebar')).not.toBeNull();
    expect(document.querySelector('.sidebar')).not.toBeNull();
    expect(document.querySelector('main.main-content .update-slot')).not.toBeNull();
    expect(document.title).toBe('Qelnet Lumo: disconnected');
    expect(live()).toBe('Disconnected');
    await settled(() => invoked.includes('plugin:window|show'));
    // The update check's install-target probe holds the host: the show goes first.
    await settled(() => invoked.includes('detect_install_target'));
    expect(invoked.indexOf('plugin:window|show')).toBeLessThan(invoked.indexOf('detect_install_target'));
  });

  it('without a daemon ends on the unreachable screen under the title bar', async () => {
    connectionTiming.localHost = await closedHost();
    start();
    await settled(() => document.querySelector('.overlay-card') !== null);
    expect(get(connectionState).status).toBe('unreachable');
    expect(document.querySelector('.sidebar')).toBeNull();
    expect(document.querySelector('main')).toBeNull();
    expect(document.querySelector('.titlebar')).not.toBeNull();
    expect(live()).toBe('Disconnected');
    expect(document.querySelector('.overlay h2')!.textContent).toBe("Can't reach the VPN service");
  });

  it('loads the daemon state and opens the servers when there is nothing to reconnect to', async () => {
    const s = await sim();
    connectionTiming.localHost = addr(s);
    start();
    await settled(() => panelTitle() === 'Servers');
    expect(document.title).toBe('Qelnet Lumo: disconnected \u2014 Servers');
    expect(live()).toBe('Connected');
    const loads = ['/api/status', '/api/servers', '/api/settings', '/api/account', '/api/listen', '/api/dns-leak-protection', '/api/ai-routing', '/api/ad-blocking'];
    await settled(() => loads.every((path) => count(s, path) > 0));
    expect(document.querySelector('.titlebar-label')!.textContent).toBe('Qelnet Lumo 3.14.2');
  });

  it('opens the settings once when there is no subscription', async () => {
    const s = await sim({ account: false });
    connectionTiming.localHost = addr(s);
    start();
    await settled(() => panelTitle() === 'Settings');
    // Closing it stays closed through later polls.
    document.querySelector<HTMLButtonElement>('.panel-close')!.click();
    flushSync();
    const polls = count(s, '/api/status');
    await settled(() => count(s, '/api/status') > polls + 1);
    expect(panelTitle()).toBeNull();
  });
});

describe('following the daemon', () => {
  it('names the server in the title and the live region once connected', async () => {
    const s = await sim({ connectMs: 0 });
    connectionTiming.localHost = addr(s);
    start();
    await settled(() => panelTitle() === 'Servers');
    document.querySelector<HTMLButtonElement>('.panel-close')!.click();
    const server = (await (await fetch(`${s.url}/api/servers`)).json()).servers[0];
    await connect(server.id);
    await settled(() => document.title === `Qelnet Lumo: ${server.name}`);
    expect(live()).toBe(`Connected to ${server.name}`);
  });

  it('moves polling to a new host and loads everything there', async () => {
    const first = await sim();
    const second = await sim({ host: '127.0.0.2' });
    connectionTiming.localHost = addr(first);
    start();
    await settled(() => count(first, '/api/settings') > 0);
    connectionState.set({ status: 'connected', host: addr(second), username: null, password: null, isRemote: true });
    await settled(() => count(second, '/api/settings') > 0 && count(second, '/api/status') > 1);
    // A poll of the first host that was on its way at the switch may still land.
    let polls = count(first, '/api/status');
    for (let quiet = 0, tries = 0; quiet < 3 && tries < 40; tries++) {
      await new Promise((r) => setTimeout(r, 50));
      const now = count(first, '/api/status');
      quiet = now === polls ? quiet + 1 : 0;
      polls = now;
    }
    await settled(() => count(second, '/api/status') > 3);
    expect(count(first, '/api/status')).toBe(polls);
  });

  it('stops on losing the daemon and loads again when it is back on the same host', async () => {
    const s = await sim();
    connectionTiming.localHost = addr(s);
    start();
    await settled(() => count(s, '/api/settings') === 1);
    connectionState.update((c) => ({ ...c, status: 'unreachable' }));
    flushSync();
    expect(document.querySelector('.overlay-card')).not.toBeNull();
    // Polls already on their way may still land (late on a busy machine);
    // none may start after them.
    let polls = count(s, '/api/status');
    for (let quiet = 0, tries = 0; quiet < 3 && tries < 40; tries++) {
      await new Promise((r) => setTimeout(r, 50));
      const now = count(s, '/api/status');
      quiet = now === polls ? quiet + 1 : 0;
      polls = now;
    }
    await new Promise((r) => setTimeout(r, 200));
    expect(count(s, '/api/status')).toBe(polls);

    connectionState.update((c) => ({ ...c, status: 'connected' }));
    await settled(() => count(s, '/api/settings') === 2);
    // The panel open before the spell is open again.
    expect(panelTitle()).toBe('Servers');
  });
});

describe('navigation', () => {
  it('switches panels without closing, toggles from the sidebar and follows the language', async () => {
    const s = await sim();
    connectionTiming.localHost = addr(s);
    start();
    await settled(() => panelTitle() === 'Servers');
    const panel = document.querySelector('.slide-panel');
    document.querySelector<HTMLButtonElement>('[data-nav="support"]')!.click();
    flushSync();
    expect(panelTitle()).toBe('Support');
    expect(document.querySelector('.slide-panel')).toBe(panel);
    expect(document.title).toBe('Qelnet Lumo: disconnected \u2014 Support');

    await setLocale('ja');
    flushSync();
    expect(document.title.endsWith(`\u2014 ${panelTitle()}`)).toBe(true);
    expect(panelTitle()).not.toBe('Support');

    document.querySelector<HTMLButtonElement>('[data-nav="support"]')!.click();
    await settled(() => panelTitle() === null);
    expect(document.querySelector('main')!.classList.contains('panel-open')).toBe(false);
  });
});
