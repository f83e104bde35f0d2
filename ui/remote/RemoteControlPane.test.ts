// @vitest-environment happy-dom
// The remote-control form against daemon simulators: a local one and a
// remote one on another loopback address that asks for a login.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { setLocale } from '../i18n';
import { connectionState, connectionTiming, HOST_KEY, USERNAME_KEY } from '../core/daemon/connection';
import { closedHost, corsReply, deferred, startDaemon } from '../core/daemon/testkit';
import { startSimulator, type Simulator } from '../../sim/qeld-sim.mjs';
import RemoteControlPane from './RemoteControlPane.svelte';

setLocale('en');

const PASSWORD = 'pässwörd 秘密';

let local: Simulator;
let remote: Simulator;
let remoteHost: string;
const secrets = new Map<string, string>();
let gateway: () => Promise<unknown>;
let gatewayAsked = 0;
let view: ReturnType<typeof mount> | null = null;
const timing = { ...connectionTiming };

beforeAll(async () => {
  local = await startSimulator({ timing: { changeMs: 5 } });
  remote = await startSimulator({ host: '127.0.0.2', user: 'root', password: PASSWORD, platform: 'openwrt', lockoutMs: 60_000 });
  remoteHost = `${remote.host}:${remote.port}`;
});
afterAll(async () => {
  await local.close();
  await remote.close();
});

beforeEach(async () => {
  localStorage.clear();
  sessionStorage.clear();
  secrets.clear();
  gatewayAsked = 0;
  gateway = async () => '192.168.1.1';
  (window as unknown as Record<string, unknown>).__QEL__ = {
    invoke: async (cmd: string, args: Record<string, string>) => {
      if (cmd === 'secret_get_password') return secrets.get(args.host) ?? null;
      if (cmd === 'secret_set_password') return secrets.set(args.host, args.password) && true;
      if (cmd === 'secret_delete_password') return secrets.delete(args.host) && null;
      if (cmd === 'default_gateway') {
        gatewayAsked += 1;
        return gateway();
      }
      throw `Command ${cmd} not found`;
    },
  };
  Object.assign(connectionTiming, timing, { localHost: `${local.host}:${local.port}`, probeTimeoutMs: 1000 });
  connectionState.set({ status: 'connected', host: connectionTiming.localHost, username: null, password: null, isRemote: false });
  remote.control.resetAuth();
  remote.control.clearRequests();
  await local.control.comeBack();
});

afterEach(() => {
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
});

function open() {
  view = mount(RemoteControlPane, { target: document.body });
  flushSync();
}

const $ = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel);
const field = (name: 'address' | 'username' | 'password') => $<HTMLInputElement>(`input[name="remote-${name}"]`)!;
const errorText = () => $('[role="alert"]')?.textContent ?? '';
const connectButton = () => $<HTMLButtonElement>('.remote-connect')!;

function type(name: 'address' | 'username' | 'password', value: string) {
  const el = field(name);
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

async function until(check: () => boolean, what: string, ms = 4000) {
  const end = Date.now() + ms;
  for (;;) {
    flushSync();
    if (check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

const settle = () => new Promise((r) => setTimeout(r, 50));

async function connectWith(address: string, user: string, password: string) {
  type('address', address);
  type('username', user);
  type('password', password);
  connectButton().click();
  flushSync();
  await until(() => !$('.remote-connect') || !connectButton().disabled, 'the attempt to end');
}

/** Something other than the simulator on 127.0.0.3, answering by path. */
function standIn(answer: (url: string) => [number, unknown]) {
  return startDaemon((req, res) => {
    if (req.method === 'OPTIONS') return corsReply(res, 204, null);
    const [code, body] = answer(req.url);
    corsReply(res, code, body);
  }, '127.0.0.3');
}

function storedTexts(): string[] {
  const out: string[] = [];
  for (const store of [localStorage, sessionStorage]) {
    for (let i = 0; i < store.length; i++) out.push(`${store.key(i)}=${store.getItem(store.key(i)!)}`);
  }
  return out;
}

describe('pre-filling', () => {
  it.each([
    ['192.168.1.1', '192.168.1.1:9847'],
    ['fe80::1', '[fe80::1]:9847'],
    [null, ''],
  ])('suggests gateway %j as %j when nothing is stored', async (gw, shown) => {
    gateway = async () => gw;
    open();
    await until(() => gatewayAsked === 1, 'the gateway');
    await settle();
    expect(field('address').value).toBe(shown);
  });

  it('leaves the field empty when the gateway command fails', async () => {
    gateway = async () => {
      throw 'no ip';
    };
    open();
    await until(() => gatewayAsked === 1, 'the gateway');
    await settle();
    expect(field('address').value).toBe('');
  });

  it('shows the stored connection and never asks for the gateway', async () => {
    localStorage.setItem(HOST_KEY, '10.1.2.3:9847');
    localStorage.setItem(USERNAME_KEY, 'root');
    secrets.set('10.1.2.3:9847', PASSWORD);
    open();
    await until(() => field('password').value !== '', 'the stored password');
    expect([field('address').value, field('username').value, field('password').value]).toEqual(['10.1.2.3:9847', 'root', PASSWORD]);
    await settle();
    expect(gatewayAsked).toBe(0);
    expect(field('password').getAttribute('type')).toBe('password');
    expect(field('password').getAttribute('autocomplete')).toBe('off');
  });

  it('does not overwrite an address typed while the gateway was asked', async () => {
    const held = deferred<unknown>();
    gateway = () => held.promise;
    open();
    await until(() => gatewayAsked === 1, 'the gateway');
    type('address', '10.0.0.9:9847');
    held.resolve('192.168.1.1');
    await settle();
    flushSync();
    expect(field('address').value).toBe('10.0.0.9:9847');
  });

  it("drops the stored password when the address is edited to another host, so it never goes there", async () => {
    localStorage.setItem(HOST_KEY, remoteHost);
    localStorage.setItem(USERNAME_KEY, 'root');
    secrets.set(remoteHost, PASSWORD);
    const other = await standIn((url) => (url === '/api/identify' ? [200, { name: 'qeld' }] : [401, {}]));
    try {
      open();
      await until(() => field('password').value === PASSWORD, 'the stored password');
      type('address', other.host);
      expect(field('password').value).toBe('');
      connectButton().click();
      await until(() => errorText() !== '', 'the error');
      expect(errorText()).toBe('Found it, but the username or password was rejected');
      expect(other.requests.every((r) => r.headers.authorization === undefined)).toBe(true);
      // A password the user types is kept whatever the address.
      type('password', 'typed');
      type('address', remoteHost);
      expect(field('password').value).toBe('typed');
    } finally {
      await other.close();
    }
  });
});

describe('connecting', () => {
  it('controls the remote daemon with a UTF-8 password kept only in the secret store, then comes back', async () => {
    open();
    await until(() => gatewayAsked === 1, 'the gateway');
    await connectWith(` ${remoteHost} `, ' root ', PASSWORD);
    await until(() => $('.remote-controlling') !== null, 'the controlling view');
    expect($('.remote-controlling')!.textContent).toBe(`Controlling the VPN at ${remoteHost}.`);
    expect(get(connectionState)).toMatchObject({ host: remoteHost, isRemote: true, username: 'root' });

    const version = remote.control.requests().find((r) => r.path === '/api/version')!;
    const auth = String(version.headers.authorization);
    expect(Buffer.from(auth.replace(/^Basic /, ''), 'base64').toString('utf8')).toBe(`root:${PASSWORD}`);
    expect(remote.control.requests().find((r) => r.path === '/api/identify')!.headers.authorization).toBeUndefined();
    await until(() => secrets.get(remoteHost) === PASSWORD, 'the secret store');
    expect(storedTexts().some((s) => s.includes(PASSWORD) || s.includes('pässw'))).toBe(false);
    expect(localStorage.getItem(HOST_KEY)).toBe(remoteHost);

    $<HTMLButtonElement>('.back-to-local')!.click();
    await until(() => $('.remote-connect') !== null, 'the form again');
    expect(get(connectionState)).toMatchObject({ host: connectionTiming.localHost, isRemote: false });
    expect(localStorage.getItem(HOST_KEY)).toBeNull();
    await until(() => !secrets.has(remoteHost), 'the secret forgotten');
  });

  it('stays on the remote daemon when the local one is down', async () => {
    connectionState.set({ status: 'connected', host: remoteHost, username: 'root', password: PASSWORD, isRemote: true });
    open();
    local.control.goAway({ mode: 'refuse' });
    $<HTMLButtonElement>('.back-to-local')!.click();
    flushSync();
    expect($<HTMLButtonElement>('.back-to-local')!.disabled).toBe(true);
    await until(() => errorText() !== '', 'the error');
    expect(errorText()).toBe('The VPN service is not running on this machine');
    expect(get(connectionState).host).toBe(remoteHost);
    expect($('.remote-controlling')).not.toBeNull();
  });

  it('refuses an empty address or one that carries more than a host, and sends nothing', async () => {
    open();
    for (const address of ['   ', `root@${remoteHost}`, `${remoteHost}/api`, `${remote.host} :${remote.port}`]) {
      await connectWith(address, 'root', PASSWORD);
      expect(errorText()).toBe('Please enter an address');
    }
    expect(remote.control.requests()).toEqual([]);
  });

  it('names each failure in its own words', async () => {
    open();
    await connectWith(remoteHost, 'root', 'wrong');
    expect(errorText()).toBe("Found it, but the login was rejected — use root with the router's own password");
    for (let i = 0; i < 4; i++) await connectWith(remoteHost, 'root', 'wrong');
    await connectWith(remoteHost, 'root', PASSWORD);
    expect(errorText()).toBe('Too many failed attempts — try again in a minute');
    expect(get(connectionState).isRemote).toBe(false);

    const nobody = await closedHost();
    await connectWith(`${nobody} `, '', '');
    expect(errorText()).toBe(`No response from ${nobody} — check the address, and that Remote Control is enabled on the target`);

    const other = await standIn((url) => [url === '/api/identify' ? 200 : 401, { name: 'nginx' }]);
    try {
      await connectWith(other.host, 'root', 'pw');
      expect(errorText()).toBe(`Something answered at ${other.host}, but it doesn't look like QEL`);
      expect(other.requests.some((r) => r.headers.authorization !== undefined)).toBe(false);
    } finally {
      await other.close();
    }
    expect(field('address').value).toBe(other.host);
  });

  it('connects a machine whose identity request fails but whose version answers', async () => {
    const plain = await standIn((url) => [url === '/api/version' ? 200 : 404, {}]);
    try {
      open();
      await connectWith(plain.host, '', '');
      await until(() => $('.remote-controlling') !== null, 'the controlling view');
      expect(errorText()).toBe('');
    } finally {
      await plain.close();
    }
  });

  it('runs one attempt at a time', async () => {
    open();
    remote.control.delay({ ms: 300, count: 1 });
    type('address', remoteHost);
    field('password').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    flushSync();
    expect(connectButton().disabled).toBe(true);
    expect(connectButton().textContent!.trim()).toBe('Connecting…');
    field('address').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await until(() => !connectButton().disabled, 'the attempt to end');
    expect(remote.control.requests().filter((r) => r.path === '/api/identify')).toHaveLength(1);
  });
});
