// @vitest-environment happy-dom
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { setLocale } from '../../i18n';
import { connectionState } from '../daemon/connection';
import type { Navigate } from '../shell/slots';
import { initialStatus, lastServerId, status } from '../daemon/polling';
import { scrollToServerId, servers, type Server } from '../servers/servers';
import {
  corsReply,
  quietCancelledAnimations,
  startRoutedDaemon,
  until,
  type FakeDaemon,
  type Route,
} from '../daemon/testkit';
import type { DaemonStatus } from '../daemon/types';
import ConnectButton from './ConnectButton.svelte';
import StatusOverlay from './StatusOverlay.svelte';
import { trafficTiming } from './traffic';

setLocale('en');

let routes: Record<string, Route> = {};
let daemon: FakeDaemon;

const reply = corsReply;
const ok = (body: unknown = {}): Route => (_q, res) => reply(res, 200, body);
const calls = (path: string, method = 'POST') => daemon.requests.filter((r) => r.method === method && r.url === path);

beforeAll(async () => {
  quietCancelledAnimations();
  daemon = await startRoutedDaemon(() => routes);
});
afterAll(() => daemon.close());

const fleet: Server[] = [
  { id: 'jp-1', name: 'Tokyo', country: 'JP', lat: 0, lon: 0 },
  { id: 'de-1', name: 'Berlin', country: 'DE', lat: 0, lon: 0 },
];

let view: ReturnType<typeof mount> | null = null;
let navigate: ReturnType<typeof vi.fn<Navigate>>;
let alerts: string[] = [];
// The app's alert dialog, answered at once; its own behaviour is tested with it.
vi.mock('../../lib/alerts', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../lib/alerts')>()),
  alertDialog: async (text: string) => void alerts.push(text),
}));

const setStatus = (over: Partial<DaemonStatus>) => status.set({ ...initialStatus, ...over });

function show(component: typeof ConnectButton | typeof StatusOverlay) {
  const target = document.createElement('div');
  document.body.append(target);
  view = mount(component, { target, props: { onnavigate: navigate } });
  flushSync();
}

beforeEach(() => {
  routes = { 'GET /api/status': ok({ ...initialStatus }), 'GET /api/traffic': ok({ uplink: 1, downlink: 2, history: [] }) };
  daemon.requests.length = 0;
  connectionState.set({ status: 'connected', host: daemon.host, username: null, password: null, isRemote: false });
  servers.set(fleet);
  lastServerId.set(null);
  scrollToServerId.set(null);
  setStatus({});
  navigate = vi.fn<Navigate>();
  alerts = [];
});

afterEach(() => {
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
});

const button = () => document.querySelector<HTMLButtonElement>('.connect-btn')!;
const text = (sel: string) => document.querySelector(sel)?.textContent?.trim() ?? null;

describe('ConnectButton', () => {
  it('while recovering: spinner, "Recovering…", the server as hint, and a click disconnects', async () => {
    routes['POST /api/disconnect'] = ok({});
    setStatus({ recovering: true, server_name: 'Tokyo' });
    show(ConnectButton);
    expect(button().classList.contains('connecting')).toBe(true);
    expect(button().querySelector('.spinner')).not.toBeNull();
    expect(text('.btn-label')).toBe('Recovering…');
    expect(text('.btn-hint')).toBe('Tokyo');
    button().click();
    flushSync();
    expect(text('.btn-label')).toBe('Disconnecting…');
    expect(button().disabled).toBe(true);
    await until(() => calls('/api/disconnect').length === 1 && calls('/api/status', 'GET').length === 1);
    await until(() => (flushSync(), !button().disabled));
  });

  it('connected: "Disconnect" in the connected look, no hint', () => {
    setStatus({ connected: true, server_id: 'jp-1', server_name: 'Tokyo' });
    show(ConnectButton);
    expect(button().classList.contains('connected')).toBe(true);
    expect(text('.btn-label')).toBe('Disconnect');
    expect(text('.btn-hint')).toBeNull();
  });

  it('last server no longer listed: a click opens the servers panel', () => {
    lastServerId.set('gone');
    setStatus({ last_server_name: 'Gone Town' });
    show(ConnectButton);
    expect(text('.btn-hint')).toBe('Gone Town');
    button().click();
    expect(navigate).toHaveBeenCalledWith('servers');
    expect(calls('/api/connect')).toHaveLength(0);
  });

  it('reconnects to the last server; an unreachable location gets its own alert', async () => {
    routes['POST /api/connect'] = (_q, res) => reply(res, 502, { error: 'Proxy at 127.0.0.1:1080 not ready after 15s' });
    lastServerId.set('de-1');
    show(ConnectButton);
    expect(text('.btn-hint')).toBe('Berlin');
    button().click();
    flushSync();
    expect(text('.btn-label')).toBe('Connecting…');
    await until(() => alerts.length === 1);
    expect(JSON.parse(calls('/api/connect')[0]!.body)).toEqual({ server_id: 'de-1' });
    expect(alerts[0]).toMatch(/^This server location is not reachable/);
    flushSync();
    expect(text('.btn-label')).toBe('Connect');
  });

  it('automatic: connects with auto and tells a failure', async () => {
    routes['POST /api/connect'] = (_q, res) => reply(res, 500, {});
    setStatus({ auto_server: true });
    show(ConnectButton);
    expect(text('.btn-label')).toBe('Connect · Automatic');
    expect(text('.btn-hint')).toBe('Automatic');
    button().click();
    await until(() => alerts.length === 1);
    expect(JSON.parse(calls('/api/connect')[0]!.body)).toEqual({ auto: true });
    expect(alerts[0]).toBe('Connection failed: Request failed');
  });
});

describe('StatusOverlay', () => {
  it('draws only while connected, with speeds, router mode and uptime', () => {
    show(StatusOverlay);
    expect(document.querySelector('.status-overlay')).toBeNull();
    setStatus({ connected: true, server_id: 'jp-1', server_name: 'Tokyo', router_active: true, capture_mode: 'tproxy', uptime_secs: 3661 });
    flushSync();
    expect(text('.status-overlay .label')).toBe('Tokyo');
    expect(text('.status-overlay .sub')).toBe('Japan – Full tunnel');
    expect(text('.status-overlay .router')).toBe('Router: TPROXY');
    expect(text('.status-overlay .uptime')).toBe('1h 1m');
    expect(document.querySelector('.status-overlay .fi-jp')).not.toBeNull();
    expect(document.querySelector('.status-overlay svg.sparkline')).not.toBeNull();
  });

  it('a click shows the spinner for 300 ms, then opens the panel scrolled to the server; a second click does nothing', async () => {
    setStatus({ connected: true, server_id: 'de-1', server_name: 'Berlin' });
    show(StatusOverlay);
    const first = document.querySelector<HTMLButtonElement>('.row-clickable')!;
    first.click();
    first.click();
    flushSync();
    expect(first.querySelector('.spinner')).not.toBeNull();
    expect(get(scrollToServerId)).toBe('de-1');
    expect(navigate).not.toHaveBeenCalled();
    await until(() => navigate.mock.calls.length > 0, 1000);
    await new Promise((r) => setTimeout(r, 50));
    expect(navigate.mock.calls).toEqual([['servers']]);
  });

  it('polls traffic while connected and stops when it goes away', async () => {
    trafficTiming.intervalMs = 20;
    try {
      setStatus({ connected: true, server_id: 'jp-1' });
      show(StatusOverlay);
      await until(() => calls('/api/traffic', 'GET').length >= 3);
      unmount(view!);
      view = null;
      // Polls already on their way may still land; after that, none follows.
      await new Promise((r) => setTimeout(r, 60));
      const seen = calls('/api/traffic', 'GET').length;
      await new Promise((r) => setTimeout(r, 100));
      expect(calls('/api/traffic', 'GET').length).toBe(seen);
    } finally {
      trafficTiming.intervalMs = 1000;
    }
  });
});
