// @vitest-environment happy-dom
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import type { ServerResponse } from 'node:http';
import { get } from 'svelte/store';
import { setLocale } from '../../i18n';
import { connectionState, connectionTiming, HOST_KEY, USERNAME_KEY } from '../daemon/connection';
import { closedHost, deferred, startDaemon, until, type FakeDaemon, type SeenRequest } from '../daemon/testkit';
import { autoProbeMayConnect, unreachableTiming } from './unreachable';
import UnreachableScreen from './UnreachableScreen.svelte';

// The page runs on its own origin: daemons answer with CORS, as the real one does.
function reply(res: ServerResponse, status: number, body: unknown): void {
  res.writeHead(status, {
    'Content-Type': 'application/json',
    'Access-Control-Allow-Origin': '*',
    'Access-Control-Allow-Headers': 'authorization, content-type',
    'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
  });
  res.end(JSON.stringify(body));
}

type Route = (req: SeenRequest, res: ServerResponse) => void;

/** A daemon stand-in: `routes` by path; preflights are answered for it. */
function daemon(routes: Record<string, Route>, address = '127.0.0.1'): Promise<FakeDaemon> {
  return startDaemon((req, res) => {
    if (req.method === 'OPTIONS') return reply(res, 204, null);
    const route = routes[req.url];
    if (route) route(req, res);
    else reply(res, 404, { error: 'not found' });
  }, address);
}

const ok = (body: unknown = {}): Route => (_req, res) => reply(res, 200, body);
const status = (code: number): Route => (_req, res) => reply(res, code, {});
const gets = (d: FakeDaemon, path: string) => d.requests.filter((r) => r.method !== 'OPTIONS' && r.url === path);

const secrets = new Map<string, string>();
const timing = { ...connectionTiming };
let screen: ReturnType<typeof mount> | null = null;
let local: FakeDaemon;

beforeAll(async () => {
  local = await daemon({ '/api/version': ok({ version: '1.0' }) });
});
afterAll(() => local.close());

beforeEach(() => {
  setLocale('en');
  localStorage.clear();
  secrets.clear();
  local.requests.length = 0;
  local.handle = (req, res) => (req.method === 'OPTIONS' ? reply(res, 204, null) : reply(res, 503, {}));
  (window as unknown as Record<string, unknown>).__QEL__ = {
    invoke: async (cmd: string, args: Record<string, string>) => {
      if (cmd === 'secret_get_password') return secrets.get(args.host) ?? null;
      if (cmd === 'secret_set_password') secrets.set(args.host, args.password);
      if (cmd === 'secret_delete_password') secrets.delete(args.host);
      return null;
    },
  };
  Object.assign(connectionTiming, timing, { localHost: local.host, probeTimeoutMs: 1000 });
  unreachableTiming.retryMs = 40;
  connectionState.set({ status: 'unreachable', host: local.host, username: null, password: null, isRemote: false });
});

afterEach(() => {
  if (screen) unmount(screen);
  screen = null;
  document.body.innerHTML = '';
});

function open() {
  screen = mount(UnreachableScreen, { target: document.body });
  flushSync();
}

const $ = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel);
const tab = (name: 'Local' | 'Remote') =>
  [...document.querySelectorAll<HTMLButtonElement>('.mode-btn')].find((b) => b.textContent === name)!;
const input = (name: string) => $<HTMLInputElement>(`input[name="${name}"]`)!;
const errorText = () => $('.error')?.textContent ?? '';
const button = () => $<HTMLButtonElement>('.connect-btn')!;

function type(name: string, value: string) {
  const el = input(name);
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

function enter(name: string) {
  input(name).dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  flushSync();
}

async function settled(check: () => boolean) {
  await until(() => {
    flushSync();
    return check();
  }, 3000);
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

describe('automatic retry of the local daemon', () => {
  it('connects by itself on the local tab once the daemon answers', async () => {
    open();
    expect(tab('Local').classList.contains('active')).toBe(true);
    expect($('.auto-retry')!.textContent).toContain('Auto-retrying localhost every 5s');
    await sleep(150);
    expect(get(connectionState).status).toBe('unreachable');

    local.handle = (_req, res) => reply(res, 200, { version: '1.0' });
    await until(() => get(connectionState).status === 'connected');
    expect(get(connectionState)).toMatchObject({ host: local.host, isRemote: false });
  });

  it('opens on the remote tab with what is stored, and probes nothing there', async () => {
    localStorage.setItem(HOST_KEY, '10.1.2.3:9847');
    localStorage.setItem(USERNAME_KEY, 'root');
    secrets.set('10.1.2.3:9847', ' secret');
    local.handle = (_req, res) => reply(res, 200, {});
    open();
    await settled(() => tab('Remote').classList.contains('active'));
    expect([input('address').value, input('username').value, input('password').value]).toEqual(['10.1.2.3:9847', 'root', ' secret']);
    expect($('.auto-retry')).toBeNull();
    await sleep(150);
    expect(local.requests).toEqual([]);

    tab('Local').click();
    await until(() => get(connectionState).status === 'connected');
  });

  it('drops a probe answer that comes after the user connected elsewhere', async () => {
    const held = deferred();
    local.handle = (_req, res) => void held.promise.then(() => reply(res, 200, {}));
    open();
    await until(() => local.requests.length > 0);
    // The user got through to a remote daemon meanwhile.
    connectionState.set({ status: 'connected', host: '10.9.9.9:9847', username: 'u', password: 'p', isRemote: true });
    held.resolve();
    await sleep(100);
    expect(get(connectionState).host).toBe('10.9.9.9:9847');
  });

  it.each([
    [{ shown: true, mode: 'local', busy: false, connection: 'unreachable' }, true],
    [{ shown: false, mode: 'local', busy: false, connection: 'unreachable' }, false],
    [{ shown: true, mode: 'remote', busy: false, connection: 'unreachable' }, false],
    [{ shown: true, mode: 'local', busy: true, connection: 'unreachable' }, false],
    [{ shown: true, mode: 'local', busy: false, connection: 'connected' }, false],
    [{ shown: true, mode: 'local', busy: false, connection: 'probing' }, false],
  ] as const)('a probe answer may connect: %o → %s', (ctx, expected) => {
    expect(autoProbeMayConnect(ctx)).toBe(expected);
  });
});

describe('connecting by hand', () => {
  it('reports a local daemon that is down', async () => {
    open();
    button().click();
    await settled(() => errorText() !== '');
    expect(errorText()).toBe('The VPN service is not running on this machine');
    expect(button().disabled).toBe(false);
  });

  it('asks for an address and sends nothing without one', async () => {
    open();
    tab('Remote').click();
    flushSync();
    type('address', '   ');
    button().click();
    await settled(() => errorText() !== '');
    expect(errorText()).toBe('Please enter an address');
    tab('Local').click();
    flushSync();
    expect(errorText()).toBe('');
  });

  describe('against a remote daemon', () => {
    let remote: FakeDaemon;
    let routes: Record<string, Route>;
    beforeAll(async () => {
      remote = await daemon({}, '127.0.0.3');
    });
    afterAll(() => remote.close());
    beforeEach(() => {
      remote.requests.length = 0;
      routes = {};
      remote.handle = (req, res) => {
        if (req.method === 'OPTIONS') return reply(res, 204, null);
        const route = routes[req.url];
        if (route) route(req, res);
        else reply(res, 404, {});
      };
    });

    async function connectWith(address: string, user = '', password = '') {
      open();
      tab('Remote').click();
      flushSync();
      type('address', address);
      type('username', user);
      type('password', password);
      button().click();
      flushSync();
      await settled(() => !button().disabled);
    }

    it.each([
      ['wrong credentials', { name: 'qeld', platform: 'linux' }, 401, 'Found it, but the username or password was rejected'],
      ['wrong credentials on a router', { name: 'qeld', platform: 'openwrt' }, 401, "Found it, but the login was rejected — use root with the router's own password"],
      ['too many attempts', { name: 'qeld' }, 429, 'Too many failed attempts — try again in a minute'],
    ])('%s', async (_name, identity, code, message) => {
      routes['/api/identify'] = ok(identity);
      routes['/api/version'] = status(code);
      await connectWith(` ${remote.host} `, 'root', 'pw');
      expect(errorText()).toBe(message);
      expect(get(connectionState).status).toBe('unreachable');
      expect(input('address').value).toBe(` ${remote.host} `);
    });

    it('names the trimmed address when something else answers', async () => {
      routes['/api/identify'] = ok({ name: 'nginx' });
      await connectWith(`  ${remote.host}`);
      expect(errorText()).toBe(`Something answered at ${remote.host}, but it doesn't look like QEL`);
    });

    it('names the trimmed address when nothing answers', async () => {
      const host = await closedHost();
      await connectWith(`${host}  `);
      expect(errorText()).toBe(`No response from ${host} — check the address, and that Remote Control is enabled on the target`);
    });

    it('sends a blank user name as none and the password as typed, then leaves', async () => {
      routes['/api/identify'] = ok({ name: 'qeld' });
      routes['/api/version'] = ok({ version: '1.0' });
      await connectWith(remote.host, '   ', '  pw');
      expect(gets(remote, '/api/version')[0].headers.authorization).toBeUndefined();
      expect(get(connectionState)).toMatchObject({ status: 'connected', host: remote.host, isRemote: true });

      remote.requests.length = 0;
      if (screen) unmount(screen);
      document.body.innerHTML = '';
      connectionState.update((s) => ({ ...s, status: 'unreachable' }));
      await connectWith(remote.host, ' admin ', '  pw');
      const auth = gets(remote, '/api/version')[0].headers.authorization!;
      expect(Buffer.from(auth.replace('Basic ', ''), 'base64').toString()).toBe('admin:  pw');
    });

    it('refuses an address that carries more than a host, and sends nothing', async () => {
      routes['/api/identify'] = ok({ name: 'qeld' });
      routes['/api/version'] = ok({ version: '1.0' });
      for (const typed of [`root@${remote.host}`, `${remote.host}/api`, `${remote.host}?x`, `${remote.host}#x`, `${remote.host} x`]) {
        await connectWith(typed, 'root', 'pw');
        expect(errorText()).toBe('Please enter an address');
        if (screen) unmount(screen);
        screen = null;
        document.body.innerHTML = '';
      }
      expect(remote.requests).toEqual([]);
    });

    it('keeps the stored password for its own host: edited to another address, the field is emptied', async () => {
      routes['/api/identify'] = ok({ name: 'qeld' });
      routes['/api/version'] = status(401);
      localStorage.setItem(HOST_KEY, '127.0.0.9:9847');
      localStorage.setItem(USERNAME_KEY, 'root');
      secrets.set('127.0.0.9:9847', 'stored-secret');
      open();
      await settled(() => input('password')?.value === 'stored-secret');
      expect(input('password').getAttribute('autocomplete')).toBe('off');
      type('address', remote.host);
      expect(input('password').value).toBe('');
      button().click();
      await settled(() => errorText() !== '');
      expect(gets(remote, '/api/version')[0].headers.authorization).toBeUndefined();

      // A password the user typed goes wherever the user sends it.
      remote.requests.length = 0;
      type('password', 'typed-here');
      type('address', ` ${remote.host}`);
      expect(input('password').value).toBe('typed-here');
      button().click();
      await settled(() => gets(remote, '/api/version').length > 0 && !button().disabled);
      const auth = gets(remote, '/api/version')[0].headers.authorization!;
      expect(Buffer.from(auth.replace('Basic ', ''), 'base64').toString()).toBe('root:typed-here');
    });

    it('starts one connect at a time: Enter while connecting does nothing', async () => {
      const held = deferred();
      routes['/api/identify'] = (_req, res) => void held.promise.then(() => reply(res, 200, { name: 'qeld' }));
      routes['/api/version'] = status(401);
      open();
      tab('Remote').click();
      flushSync();
      type('address', remote.host);
      enter('address');
      await settled(() => button().disabled);
      expect(button().textContent!.trim()).toBe('Connecting…');
      enter('password');
      button().click();
      await sleep(50);
      held.resolve();
      await settled(() => !button().disabled);
      expect(gets(remote, '/api/identify')).toHaveLength(1);
      expect(button().textContent!.trim()).toBe('Connect');
    });
  });
});
