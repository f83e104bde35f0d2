// @vitest-environment happy-dom
// The account category against the daemon simulator: the subscription's
// refusals and timeout, the two-press logout, the elite bar and the devices.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { setLocale } from '../../i18n';
import { apiTiming } from '../../core/daemon/api';
import { connectionState } from '../../core/daemon/connection';
import type { Navigate } from '../../core/shell/slots';
import { account, loadAccount, loadSettings, settings } from '../../core/daemon/stores';
import { startSimulator, type Simulator } from '../../../sim/qeld-sim.mjs';
import AccountPane from './AccountPane.svelte';
import SubscriptionPane from './SubscriptionPane.svelte';
import { devices } from './devices';

setLocale('en');

let sim: Simulator;
let view: ReturnType<typeof mount> | null = null;
let navigate: ReturnType<typeof vi.fn<Navigate>>;
const defaults = { ...apiTiming };

beforeAll(async () => {
  sim = await startSimulator({ timing: { changeMs: 5, downloadMs: 5 } });
});
afterAll(() => sim.close());

beforeEach(async () => {
  connectionState.set({ status: 'connected', host: `${sim.host}:${sim.port}`, username: null, password: null, isRemote: false });
  settings.set(null);
  account.set(null);
  navigate = vi.fn<Navigate>();
  sim.control.setState({ subscription_refusal: null });
});

afterEach(() => {
  vi.useRealTimers();
  Object.assign(apiTiming, defaults);
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
});

async function until(probe: () => boolean, what: string, ms = 3000) {
  const end = Date.now() + ms;
  while (!probe()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
    flushSync();
  }
}

const field = () => document.querySelector<HTMLInputElement>('.sub-url')!;
const errorLine = () => document.querySelector('.sub-error')?.textContent ?? '';
const button = (cls: string) => document.querySelector<HTMLButtonElement>(cls)!;

function type(value: string) {
  field().value = value;
  field().dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

describe('SubscriptionPane', () => {
  beforeEach(async () => {
    await loadSettings();
    view = mount(SubscriptionPane, { target: document.body, props: { onnavigate: navigate } });
    flushSync();
  });

  it('keeps the URL masked until revealed, filled once from the daemon', async () => {
    expect(field().type).toBe('password');
    expect(field().value).toMatch(/^https:\/\/sub\.qelnet\.example\/s\//);
    button('.reveal').click();
    flushSync();
    expect(field().type).toBe('text');
    expect(button('.reveal').getAttribute('aria-pressed')).toBe('true');
    type('https://typed.example/x');
    settings.update((s) => ({ ...s, subscription_url: 'https://other.example/y' }));
    flushSync();
    expect(field().value).toBe('https://typed.example/x');
  });

  it.each([
    ['rate_limited', 'The server list is being refreshed too frequently. Please wait and try again.'],
    ['too_many_devices', 'This VPN account has too many devices. Sign in to the Qelnet website, open the Devices page, delete unused devices, then try again.'],
  ])('names the refusal %s and reloads what the daemon holds', async (refusal, text) => {
    sim.control.setState({ subscription_refusal: refusal });
    sim.control.clearRequests();
    type('https://sub.example/s/new');
    button('.sub-update').click();
    flushSync();
    expect(button('.sub-update').disabled).toBe(true);
    expect(button('.sub-update').classList.contains('btn-loading')).toBe(true);
    await until(() => errorLine() === text, 'the error text');
    await until(() => sim.control.requests().length >= 4, 'the reloads');
    expect(sim.control.requests().map((r) => r.path.split('?')[0]).sort()).toEqual(
      ['/api/account', '/api/servers', '/api/settings', '/api/subscription'],
    );
    expect(navigate).not.toHaveBeenCalled();
  });

  it('tells that a timed-out update may still have been saved', async () => {
    apiTiming.change = 100;
    sim.control.hold({ path: '/api/subscription' });
    type('https://sub.example/s/slow');
    button('.sub-update').click();
    await until(() => errorLine() !== '', 'the error text');
    expect(errorLine()).toBe("Couldn't confirm the update (Daemon unreachable). Check Logs — the daemon may have saved it.");
  });

  it('opens the servers panel after a successful update', async () => {
    type('  https://sub.example/s/fine  ');
    button('.sub-update').click();
    await until(() => navigate.mock.calls.length === 1, 'the navigation');
    expect(navigate).toHaveBeenCalledWith('servers');
    expect(sim.daemon.settings.subscription_url).toBe('https://sub.example/s/fine');
  });

  it('logs out only on a second press within 5 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    sim.control.clearRequests();
    const logout = () => button('.sub-logout');
    logout().click();
    flushSync();
    expect(logout().textContent?.trim()).toBe('Confirm Log Out');
    vi.advanceTimersByTime(5000);
    flushSync();
    expect(logout().textContent?.trim()).toBe('Log Out');
    logout().click();
    flushSync();
    vi.advanceTimersByTime(4900);
    logout().click();
    flushSync();
    expect(logout().textContent?.trim()).toBe('Logging out…');
    vi.useRealTimers();
    await until(() => !document.querySelector('.sub-logout'), 'the logout row to go');
    expect(sim.control.requests().filter((r) => r.path === '/api/logout')).toHaveLength(1);
    expect(field().value).toBe('');
  });
});

describe('AccountPane', () => {
  it('reads "--" without settings, clamps the elite bar and lists the devices', async () => {
    view = mount(AccountPane, { target: document.body });
    flushSync();
    expect(document.querySelector('.device-id')?.textContent).toBe('--');
    expect(document.querySelector('.no-sub')?.textContent).toBe('No subscription loaded');

    sim.control.setState({
      account: { expiry_date: '2027-07-05', elite_bandwidth: 4 * 1024 ** 3, elite_bandwidth_used: 6 * 1024 ** 3 },
      devices: [
        { device_id: 'abc', name: '', is_current: true, last_seen: null, platform: 'Linux', version: '' },
        { device_id: 'def', name: '<i>phone</i>', is_current: false, last_seen: null, platform: '', version: '' },
      ],
    });
    await loadSettings();
    await loadAccount();
    flushSync();
    expect(document.querySelector<HTMLElement>('.elite-fill')!.style.width).toBe('100%');
    expect(document.querySelector('.account-usage')?.textContent).toContain('Elite bandwidth: 6.0 GB / 4.0 GB (100.0%)');
    await until(() => document.querySelectorAll('.device').length === 2, 'the devices');
    const entries = [...document.querySelectorAll('.device')].map((d) => d.textContent?.replace(/\s+/g, ' ').trim());
    expect(entries[0]).toMatch(/^abc This device Linux Last seen: \d+\/\d+\/\d{4}, /);
    expect(entries[1]).toBe('<i>phone</i> Last seen: Unknown');
    expect(document.querySelector('.device i')).toBeNull();

    // Without an account the devices go, and their stores are emptied.
    account.set(null);
    flushSync();
    expect(document.querySelector('.devices-pane')).toBeNull();
    let shown: unknown = 'unset';
    devices.subscribe((v) => (shown = v))();
    expect(shown).toBeNull();
  });
});
