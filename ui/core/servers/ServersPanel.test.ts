// @vitest-environment happy-dom
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { setLocale } from '../../i18n';
import { connectionState } from '../daemon/connection';
import type { Navigate } from '../shell/slots';
import { initialStatus, status } from '../daemon/polling';
import {
  pingResults,
  scrollToServerId,
  searchQuery,
  selectedCountries,
  servers,
  sortOrder,
  type Server,
} from './servers';
import {
  corsReply,
  quietCancelledAnimations,
  startRoutedDaemon,
  until,
  type FakeDaemon,
  type Route,
} from '../daemon/testkit';
import type { DaemonStatus } from '../daemon/types';
import ServersPanel from './ServersPanel.svelte';
import { countriesLabel, createRegionControl, rowKeys, toggleCountry } from './panel';

setLocale('en');

let routes: Record<string, Route> = {};
let daemon: FakeDaemon;

const reply = corsReply;
const ok = (body: unknown = {}): Route => (_q, res) => reply(res, 200, body);
const fail = (code: number, error: string): Route => (_q, res) => reply(res, code, { error });
const calls = (path: string, method = 'POST') => daemon.requests.filter((r) => r.method === method && r.url === path);

beforeAll(async () => {
  quietCancelledAnimations();
  daemon = await startRoutedDaemon(() => routes);
});
afterAll(() => daemon.close());

const fleet: Server[] = [
  { id: 'jp-1', name: 'Tokyo', country: 'JP', lat: 0, lon: 0, is_elite: true, download_limit: 100, bytes_downloaded: 5 },
  { id: 'de-1', name: 'Berlin', country: 'DE', lat: 0, lon: 0, is_home_node: true },
  { id: 'us-1', name: 'Ashburn', country: 'US', lat: 0, lon: 0, download_limit: 2048, bytes_downloaded: 1024 },
  { country: 'FR', lat: 0, lon: 0 } as unknown as Server,
  { id: 'fr-2', country: 'FR', lat: 0, lon: 0 } as unknown as Server,
];

let panel: ReturnType<typeof mount> | null = null;
let navigate: ReturnType<typeof vi.fn<Navigate>>;
let alerts: string[] = [];
// The app's alert dialog, answered at once; its own behaviour is tested with it.
vi.mock('../../lib/alerts', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../lib/alerts')>()),
  alertDialog: async (text: string) => void alerts.push(text),
}));

function setStatus(over: Partial<DaemonStatus>) {
  status.set({ ...initialStatus, ...over });
}

// The rows come a frame after the panel itself, those beyond the view one more.
async function open(prerender = false) {
  const body = document.createElement('div');
  document.body.append(body);
  panel = mount(ServersPanel, { target: body, props: { onnavigate: navigate, prerender } });
  flushSync();
  for (let i = 0; i < 4; i++) await new Promise((r) => requestAnimationFrame(r));
  flushSync();
}

const rows = () => [...document.querySelectorAll<HTMLElement>('.sp-row')];
const names = () => rows().map((r) => r.querySelector('.sp-name')!.textContent!.trim());
const row = (id: string) => document.querySelector<HTMLElement>(`.sp-row[data-server-id="${id}"]`)!;
const settle = () => new Promise((r) => setTimeout(r, 20)).then(() => flushSync());

beforeEach(() => {
  routes = {
    'GET /api/auto': ok({ region: 'any' }),
    'GET /api/status': ok({ ...initialStatus }),
  };
  daemon.requests.length = 0;
  connectionState.set({ status: 'connected', host: daemon.host, username: null, password: null, isRemote: false });
  servers.set(fleet);
  searchQuery.set('');
  selectedCountries.set(new Set());
  sortOrder.set('default');
  pingResults.set(new Map());
  scrollToServerId.set(null);
  setStatus({});
  localStorage.clear();
  navigate = vi.fn<Navigate>();
  alerts = [];
});

afterEach(() => {
  if (panel) unmount(panel);
  panel = null;
  document.body.innerHTML = '';
});

describe('the list', () => {
  it('comes in the frame after the panel\'s first one', async () => {
    const body = document.createElement('div');
    document.body.append(body);
    panel = mount(ServersPanel, { target: body, props: { onnavigate: navigate } });
    flushSync();
    expect(document.querySelector('.sp-toolbar')).not.toBeNull();
    expect(rows()).toHaveLength(0);
    await new Promise((r) => requestAnimationFrame(r));
    flushSync();
    expect(rows()).toHaveLength(0);
    await new Promise((r) => requestAnimationFrame(r));
    flushSync();
    expect(rows()).toHaveLength(5);
  });

  it('rows show flag, name, country and one badge; nameless and id-less servers still list', async () => {
    await open();
    expect(names()).toEqual(['Tokyo', 'Berlin', 'Ashburn', '', '']);
    const badges = rows().map((r) => r.querySelector('.badge')?.textContent ?? null);
    expect(badges).toEqual(['Elite', 'Home', '1.0 KB/2.0 KB', null, null]);
    expect(row('us-1').querySelector('.badge')!.className).toContain('badge-limited');
    expect(row('jp-1').querySelector('.fi')!.className).toContain('fi-jp');
    expect(row('jp-1').querySelector('.sp-meta')!.textContent).toContain('Japan');
    // Without an id there is nothing to connect to or star.
    expect(rows()[3]!.querySelector<HTMLButtonElement>('.sp-select')!.disabled).toBe(true);
    expect(rows()[3]!.querySelector<HTMLButtonElement>('.favorite')!.disabled).toBe(true);
  });

  it('search, country filter and sort order work through the controls', async () => {
    await open();
    const input = document.querySelector<HTMLInputElement>('.sp-search input')!;
    input.value = 'FR-';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(get(searchQuery)).toBe('FR-');
    // Rows that leave the list fade out first.
    await until(() => rows().length === 1);
    expect(rows().map((r) => r.dataset.serverId)).toEqual(['fr-2']);

    input.value = 'xyz';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(document.querySelector('.sp-empty')!.textContent!.trim()).toBe('No matching servers');

    input.value = '';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    const [, sortToggle] = document.querySelectorAll<HTMLButtonElement>('.sp-filters .sel-toggle, .sp-filters .ms-toggle');
    sortToggle!.click();
    flushSync();
    [...document.querySelectorAll<HTMLButtonElement>('.sel-item')].find((b) => b.textContent!.trim() === 'Name')!.click();
    flushSync();
    expect(get(sortOrder)).toBe('name');
    expect(names()).toEqual(['', '', 'Ashburn', 'Berlin', 'Tokyo']);
    expect(JSON.parse(localStorage.getItem('qel_prefs')!)).toEqual({ sortOrder: 'name', countries: [] });

    const msToggle = document.querySelector<HTMLButtonElement>('.ms-toggle')!;
    expect(msToggle.textContent!.trim()).toBe('All countries');
    msToggle.click();
    flushSync();
    const box = (label: string) =>
      [...document.querySelectorAll<HTMLLabelElement>('.ms-item')].find((l) => l.textContent!.trim() === label)!.querySelector('input')!;
    box('Japan').click();
    flushSync();
    expect(msToggle.textContent!.trim()).toBe('Japan');
    box('Germany').click();
    flushSync();
    expect(msToggle.textContent!.trim()).toBe('2 countries');
    await until(() => rows().length === 2);
    expect(names()).toEqual(['Berlin', 'Tokyo']);
    box('Favorites').click();
    flushSync();
    expect([...get(selectedCountries)]).toEqual(['favorites']);
    expect(msToggle.textContent!.trim()).toBe('Favorites');
    expect(document.querySelector('.sp-empty')!.textContent!.trim()).toBe('Star servers to use this option.');
    await until(() => rows().length === 0);
    expect(document.querySelector('.ms-dropdown')).not.toBeNull(); // changing a box leaves it open
    document.body.click();
    flushSync();
    expect(document.querySelector('.ms-dropdown')).toBeNull();
  });

  it('latency: whole milliseconds, "—" for a failure, nothing when unmeasured', async () => {
    pingResults.set(new Map([['jp-1', 42.6], ['de-1', null]]));
    await open();
    expect(row('jp-1').querySelector('.sp-ping')!.textContent).toBe('43ms');
    expect(row('jp-1').querySelector('.sp-ping')!.className).toContain('ping-good');
    expect(row('de-1').querySelector('.sp-ping')!.textContent).toBe('—');
    expect(row('de-1').querySelector('.sp-ping')!.className).toContain('ping-fail');
    expect(row('us-1').querySelector('.sp-ping')).toBeNull();
  });
});

describe('connecting', () => {
  it('picking a server connects, polls the status and closes the panel', async () => {
    routes['POST /api/connect'] = ok({ ok: true });
    routes['GET /api/status'] = ok({ ...initialStatus, connected: true, server_id: 'de-1', server_name: 'Berlin' });
    await open();
    row('de-1').querySelector<HTMLButtonElement>('.sp-select')!.click();
    flushSync();
    expect(row('de-1').classList.contains('sp-connecting')).toBe(true);
    expect(row('de-1').querySelector('.sp-connect-pill-busy')!.textContent).toContain('Connecting');
    await until(() => navigate.mock.calls.length > 0);
    expect(navigate).toHaveBeenCalledWith(null);
    expect(JSON.parse(calls('/api/connect')[0]!.body)).toEqual({ server_id: 'de-1' });
    expect(calls('/api/status', 'GET').length).toBeGreaterThan(0);
    flushSync();
    expect(row('de-1').classList.contains('sp-active')).toBe(true);
    expect(row('de-1').querySelector('.sp-connect-pill-connected')!.textContent).toContain('Connected');
  });

  it.each([
    ['a plain failure', fail(500, 'tunnel refused'), 'Connection failed: tunnel refused'],
    [
      'an unreachable location',
      fail(502, 'Proxy at 127.0.0.1:1080 not ready after 15s (jp-1)'),
      'This server location is not reachable at the moment. Please select a different server location.',
    ],
  ])('%s: one alert, the panel stays', async (_, route, text) => {
    routes['POST /api/connect'] = route;
    await open();
    row('jp-1').querySelector<HTMLButtonElement>('.sp-select')!.click();
    await until(() => alerts.length > 0);
    await settle();
    expect(alerts).toEqual([text]);
    expect(navigate).not.toHaveBeenCalled();
    expect(row('jp-1').classList.contains('sp-connecting')).toBe(false);
  });

  it('a second pick moves the busy mark; the first answer does not clear it', async () => {
    let releaseFirst!: () => void;
    const first = new Promise<void>((r) => (releaseFirst = r));
    routes['POST /api/connect'] = async (req, res) => {
      if (JSON.parse(req.body).server_id === 'jp-1') await first;
      else await new Promise<void>(() => undefined); // the second never answers during the test
      reply(res, 500, { error: 'first failed' });
    };
    await open();
    row('jp-1').querySelector<HTMLButtonElement>('.sp-select')!.click();
    await until(() => calls('/api/connect').length === 1);
    row('de-1').querySelector<HTMLButtonElement>('.sp-select')!.click();
    await until(() => calls('/api/connect').length === 2);
    flushSync();
    expect(rows().filter((r) => r.classList.contains('sp-connecting')).map((r) => r.dataset.serverId)).toEqual(['de-1']);
    releaseFirst();
    await until(() => alerts.length === 1);
    flushSync();
    expect(row('de-1').classList.contains('sp-connecting')).toBe(true);
  });

  it('the connected server: busy for 300 ms, then the panel closes without a daemon call', async () => {
    setStatus({ connected: true, server_id: 'us-1' });
    await open();
    row('us-1').querySelector<HTMLButtonElement>('.sp-select')!.click();
    flushSync();
    expect(row('us-1').querySelector('.sp-connect-pill-busy')).not.toBeNull();
    expect(navigate).not.toHaveBeenCalled();
    await until(() => navigate.mock.calls.length === 1, 1000);
    expect(navigate).toHaveBeenCalledWith(null);
    expect(calls('/api/connect')).toHaveLength(0);
  });

  it('closing the panel first cancels the delayed close', async () => {
    setStatus({ connected: true, server_id: 'us-1' });
    await open();
    row('us-1').querySelector<HTMLButtonElement>('.sp-select')!.click();
    unmount(panel!);
    panel = null;
    await new Promise((r) => setTimeout(r, 400));
    expect(navigate).not.toHaveBeenCalled();
  });
});

describe('favourites', () => {
  it('the star follows the reloaded list; a failure alerts', async () => {
    let starred = false;
    routes['POST /api/servers/favorite'] = (req, res) => {
      starred = JSON.parse(req.body).favorite;
      reply(res, 200, {});
    };
    routes['GET /api/servers'] = (_q, res) =>
      reply(res, 200, { servers: fleet.map((s) => (s.id === 'de-1' ? { ...s, is_favorite: starred } : s)) });
    await open();
    const star = () => row('de-1').querySelector<HTMLButtonElement>('.favorite')!;
    expect(star().getAttribute('aria-label')).toBe('Star Berlin');
    star().click();
    flushSync();
    expect(star().disabled).toBe(true);
    await until(() => (flushSync(), star().classList.contains('starred')));
    expect(star().getAttribute('aria-pressed')).toBe('true');
    expect(star().getAttribute('aria-label')).toBe('Unstar Berlin');
    expect(star().disabled).toBe(false);

    routes['POST /api/servers/favorite'] = fail(500, 'disk full');
    star().click();
    await until(() => alerts.length === 1);
    expect(alerts[0]).toBe('Could not save favorite: disk full');
  });
});

describe('automatic choice', () => {
  const pill = () => document.querySelector<HTMLButtonElement>('.sp-auto .sp-connect-pill')!;
  const regionToggle = () => document.querySelector<HTMLButtonElement>('.sp-auto .sel-toggle')!;
  const pickRegion = (label: string) => {
    regionToggle().click();
    flushSync();
    [...document.querySelectorAll<HTMLButtonElement>('.sp-auto .sel-item')].find((b) => b.textContent!.trim() === label)!.click();
    flushSync();
  };

  it('takes the daemon region, connects automatically and closes', async () => {
    routes['GET /api/auto'] = ok({ region: 'jp' });
    routes['POST /api/connect'] = ok({ auto_region: 'eu' });
    await open();
    await until(() => (flushSync(), regionToggle().textContent!.trim() === 'Japan'));
    pill().click();
    flushSync();
    expect(pill().classList.contains('sp-connect-pill-busy')).toBe(true);
    expect(pill().disabled).toBe(true);
    await until(() => navigate.mock.calls.length === 1);
    expect(JSON.parse(calls('/api/connect')[0]!.body)).toEqual({ auto: true });
    flushSync();
    expect(regionToggle().textContent!.trim()).toBe('European Union');
  });

  it('favourites without a starred server disable the pill and show the hint', async () => {
    routes['POST /api/auto'] = ok({});
    await open();
    pickRegion('Favorites');
    expect(pill().disabled).toBe(true);
    expect(document.querySelector('.sp-auto-hint')!.textContent).toBe('Star servers to use this option.');
    await until(() => calls('/api/auto').length === 1);
    expect(JSON.parse(calls('/api/auto')[0]!.body)).toEqual({ region: 'favorites' });
  });

  it('is disabled and marked while the automatic choice is connected, with the fallback warning', async () => {
    await open();
    // Set once the rows are in, so that no status poll still under way from
    // before can land in between.
    setStatus({ connected: true, auto_server: true, auto_fallback: true, auto_region: 'us', server_id: 'us-1' });
    flushSync();
    expect(pill().disabled).toBe(true);
    expect(pill().textContent).toContain('Connected');
    expect(document.querySelector('.sp-auto')!.classList.contains('sp-auto-active')).toBe(true);
    expect(document.querySelector('.sp-auto-fallback')).not.toBeNull();
    expect(regionToggle().textContent!.trim()).toBe('United States');
  });

  it('a refused region change puts the old region back and alerts', async () => {
    routes['POST /api/auto'] = fail(400, 'bad region');
    await open();
    await settle();
    pickRegion('Japan');
    expect(regionToggle().textContent!.trim()).toBe('Japan');
    await until(() => alerts.length === 1);
    flushSync();
    expect(regionToggle().textContent!.trim()).toBe('Any country');
    expect(alerts[0]).toBe('Connection failed: bad region');
  });

  it('a late region answer loses to the user\'s own choice', async () => {
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    routes['GET /api/auto'] = async (_q, res) => {
      await held;
      reply(res, 200, { region: 'jp' });
    };
    routes['POST /api/auto'] = ok({});
    await open();
    await until(() => calls('/api/auto', 'GET').length === 1);
    pickRegion('United States');
    await until(() => calls('/api/auto').length === 1);
    release();
    await settle();
    await settle();
    expect(regionToggle().textContent!.trim()).toBe('United States');
  });
});

describe('scroll to the connected server', () => {
  it('is consumed once when the panel opens', async () => {
    scrollToServerId.set('us-1');
    await open();
    expect(get(scrollToServerId)).toBeNull();
  });

  it('is left to the real opening by the hidden one ahead of it, which asks the daemon nothing', async () => {
    await settle(); // a request of the test before may still come in
    daemon.requests.length = 0;
    scrollToServerId.set('us-1');
    await open(true);
    await settle();
    expect(rows().length).toBe(fleet.length);
    expect(get(scrollToServerId)).toBe('us-1');
    expect(daemon.requests).toEqual([]);
  });
});

describe('panel rules', () => {
  it('filter label and toggling keep favourites and countries apart', () => {
    const tr = (k: string) => (k === 'servers.favorites' ? 'Favorites' : k);
    let set: Set<string> = new Set();
    set = toggleCountry(set, 'JP');
    set = toggleCountry(set, 'DE');
    expect(countriesLabel(set, tr)).toBe('2 countries');
    set = toggleCountry(set, 'favorites');
    expect([...set]).toEqual(['favorites']);
    set = toggleCountry(set, 'FR');
    expect([...set]).toEqual(['FR']);
    expect(countriesLabel(set, tr)).toBe('France');
    expect(countriesLabel(toggleCountry(set, 'FR'), tr)).toBe('All countries');
  });

  it('row keys are unique with missing and repeated ids', () => {
    const keys = rowKeys([{ id: 'a' }, {}, { id: 'a' }, { id: '' }, {}] as unknown as Server[]);
    expect(new Set(keys).size).toBe(5);
    expect(keys[0]).toBe('a');
  });

  it('region answers are dropped once the panel is gone', async () => {
    routes['GET /api/auto'] = ok({ region: 'eu' });
    let region = 'any';
    const control = createRegionControl(() => region, (r) => (region = r));
    const loading = control.load();
    control.destroy();
    await loading;
    control.fromStatus('jp');
    expect(region).toBe('any');
  });
});
