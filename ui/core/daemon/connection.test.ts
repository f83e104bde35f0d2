import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import {
  connectionState,
  connectionTiming,
  connectToDaemon,
  HOST_KEY,
  isLocalHost,
  localDaemonHost,
  OLD_PASSWORD_KEY,
  PREFERRED_KEY,
  probeDaemon,
  readStoredConnection,
  setConnected,
  setCredentials,
  startupProbe,
  USERNAME_KEY,
} from './connection';
import { closedHost, installPage, json, startDaemon, type FakeDaemon, type Handler } from './testkit';

const timing = { ...connectionTiming };
let page: ReturnType<typeof installPage>;

beforeEach(() => {
  page = installPage();
  Object.assign(connectionTiming, timing, { startupGapMs: 5, probeTimeoutMs: 300 });
  connectionState.set({ status: 'probing', host: localDaemonHost, username: null, password: null, isRemote: false });
});

describe('isLocalHost', () => {
  it.each([
    ['127.0.0.1:9847', true],
    ['127.0.0.15:9847', true],
    ['127.0.0.1', true],
    ['localhost:8080', true],
    ['LOCALHOST:9847', false],
    ['[::1]:9847', false],
    ['127.0.0.1.example.net:9847', false],
    ['localhost.example.net:9847', false],
    ['127.0.0.2:9847', false],
    ['192.168.1.1:9847', false],
    ['127.0.0.1999:9847', false],
  ])('%s → %s', (host, local) => {
    expect(isLocalHost(host)).toBe(local);
  });
});

describe('probes and connecting', () => {
  let d: FakeDaemon;
  const route = (identify: Handler, version: Handler): Handler => (req, res) =>
    req.url === '/api/identify' ? identify(req, res) : version(req, res);
  const status = (code: number): Handler => (_req, res) => json(res, code, {});

  beforeAll(async () => {
    d = await startDaemon(status(200), '127.0.0.2');
  });
  afterAll(() => d.close());
  beforeEach(() => {
    d.requests.length = 0;
  });

  it('maps version answers to probe results', async () => {
    const results: string[] = [];
    for (const code of [200, 204, 401, 429, 500]) {
      d.handle = status(code);
      results.push(await probeDaemon(d.host, null, null));
    }
    results.push(await probeDaemon(await closedHost(), null, null));
    expect(results).toEqual(['ok', 'ok', 'auth', 'locked', 'error', 'unreachable']);
  });

  const qeld = (platform: string): Handler => (_req, res) => json(res, 200, { name: 'qeld', platform });
  const cases: { name: string; identify: Handler; version: Handler; result: unknown; versionAsked: boolean }[] = [
    {
      name: 'no identify (404), version ok: connected without identity',
      identify: status(404),
      version: status(200),
      result: { ok: true, identity: null },
      versionAsked: true,
    },
    {
      name: 'router identity, 401',
      identify: qeld('openwrt'),
      version: status(401),
      result: { ok: false, reason: 'auth', identity: { name: 'qeld', platform: 'openwrt' } },
      versionAsked: true,
    },
    {
      name: 'qeld, 429',
      identify: qeld('linux'),
      version: status(429),
      result: { ok: false, reason: 'locked', identity: { name: 'qeld', platform: 'linux' } },
      versionAsked: true,
    },
    {
      name: 'qeld, 500',
      identify: qeld('linux'),
      version: status(500),
      result: { ok: false, reason: 'unreachable', identity: { name: 'qeld', platform: 'linux' } },
      versionAsked: true,
    },
    {
      name: 'identify in plain text, 401',
      identify: (_req, res) => res.end('hello'),
      version: status(401),
      result: { ok: false, reason: 'not-qeld', identity: null },
      versionAsked: true,
    },
    {
      name: 'another product: credentials never sent',
      identify: (_req, res) => json(res, 200, { name: 'nas-admin' }),
      version: status(200),
      result: { ok: false, reason: 'not-qeld', identity: null },
      versionAsked: false,
    },
  ];

  it.each(cases)('$name', async (c) => {
    d.handle = route(c.identify, c.version);
    expect(await connectToDaemon(d.host, 'root', 'secret')).toEqual(c.result);
    const urls = d.requests.map((r) => r.url);
    expect(urls).toEqual(c.versionAsked ? ['/api/identify', '/api/version'] : ['/api/identify']);
    expect(d.requests[0].headers.authorization).toBeUndefined();
    if (c.versionAsked) expect(d.requests[1].headers.authorization).toMatch(/^Basic /);
  });

  it('an unreachable host is refused after identify alone', async () => {
    expect(await connectToDaemon(await closedHost(), 'u', 'p')).toEqual({
      ok: false,
      reason: 'unreachable',
      identity: null,
    });
  });

  it('a successful connect stores the remote host and its password in the secret store', async () => {
    d.handle = route(qeld('linux'), status(200));
    await connectToDaemon(d.host, 'root', 'pw');
    await new Promise((r) => setTimeout(r, 0));
    expect(get(connectionState)).toEqual({
      status: 'connected',
      host: d.host,
      username: 'root',
      password: 'pw',
      isRemote: true,
    });
    expect(page.local.getItem(HOST_KEY)).toBe(d.host);
    expect(page.local.getItem(PREFERRED_KEY)).toBe('remote');
    expect(page.local.getItem(USERNAME_KEY)).toBe('root');
    expect(page.secrets.entries.get(d.host)).toBe('pw');
    expect([...Array(page.local.length).keys()].map((i) => page.local.getItem(page.local.key(i)!))).not.toContain('pw');
  });
});

describe('remembering the connection', () => {
  it('the local daemon forgets the remote host; a look-alike name does not', async () => {
    await setConnected('10.0.0.5:9847', 'root', 'pw');
    await setConnected('127.0.0.1.example.net:9847', 'admin', 'other');
    expect(get(connectionState).isRemote).toBe(true);
    expect(page.local.getItem(HOST_KEY)).toBe('127.0.0.1.example.net:9847');
    expect([...page.secrets.entries]).toEqual([['127.0.0.1.example.net:9847', 'other']]);

    page.local.setItem(OLD_PASSWORD_KEY, 'stale');
    await setConnected('localhost:9847', null, null);
    expect(get(connectionState)).toMatchObject({ status: 'connected', host: 'localhost:9847', isRemote: false });
    for (const key of [HOST_KEY, PREFERRED_KEY, USERNAME_KEY, OLD_PASSWORD_KEY]) {
      expect(page.local.getItem(key)).toBeNull();
    }
    expect(page.secrets.entries.size).toBe(0);
  });

  it('a refusing secret store keeps the password for this run only', async () => {
    page.secrets.refuse = 'No secret service';
    await setConnected('10.0.0.5:9847', 'root', 'pw');
    expect(get(connectionState).password).toBe('pw');
    expect(page.local.getItem(HOST_KEY)).toBe('10.0.0.5:9847');
  });

  it('new credentials of a remote daemon are stored', async () => {
    await setConnected('10.0.0.5:9847', 'root', 'pw');
    await setCredentials('admin', 'new');
    expect(get(connectionState)).toMatchObject({ username: 'admin', password: 'new' });
    expect(page.local.getItem(USERNAME_KEY)).toBe('admin');
    expect(page.secrets.entries.get('10.0.0.5:9847')).toBe('new');
  });

  it('a password without a user name is neither presented nor kept', async () => {
    await setConnected('10.0.0.5:9847', null, 'lonely');
    expect(get(connectionState)).toMatchObject({ host: '10.0.0.5:9847', username: null, password: null });
    expect(page.secrets.entries.size).toBe(0);
    await setCredentials(null, 'lonely');
    expect(get(connectionState).password).toBeNull();
    expect(page.secrets.entries.size).toBe(0);
  });

  it('moves an old password from session storage into the secret store', async () => {
    page.local.setItem(HOST_KEY, '10.0.0.5:9847');
    page.local.setItem(USERNAME_KEY, 'root');
    page.session.setItem(OLD_PASSWORD_KEY, 'old-pw');
    expect(await readStoredConnection()).toEqual({ host: '10.0.0.5:9847', username: 'root', password: 'old-pw' });
    expect(page.secrets.entries.get('10.0.0.5:9847')).toBe('old-pw');
    expect(page.local.getItem(OLD_PASSWORD_KEY)).toBeNull();
    expect(page.session.getItem(OLD_PASSWORD_KEY)).toBeNull();
    // the next read comes from the secret store
    expect((await readStoredConnection()).password).toBe('old-pw');
  });

  it('an old password stays where it was while the secret store refuses', async () => {
    page.local.setItem(HOST_KEY, '10.0.0.5:9847');
    page.local.setItem(OLD_PASSWORD_KEY, 'old-pw');
    page.secrets.refuse = 'locked';
    expect((await readStoredConnection()).password).toBe('old-pw');
    expect(page.local.getItem(OLD_PASSWORD_KEY)).toBe('old-pw');
  });

  it('an old password stays where it was when no keyring could take it', async () => {
    page.local.setItem(HOST_KEY, '10.0.0.5:9847');
    page.local.setItem(OLD_PASSWORD_KEY, 'old-pw');
    page.secrets.memoryOnly = true;
    expect((await readStoredConnection()).password).toBe('old-pw');
    expect(page.local.getItem(OLD_PASSWORD_KEY)).toBe('old-pw');
  });
});

describe('startupProbe', () => {
  let local: FakeDaemon;
  let remote: FakeDaemon;

  beforeAll(async () => {
    local = await startDaemon((_req, res) => json(res, 200, {}));
    remote = await startDaemon((_req, res) => json(res, 401, {}), '127.0.0.2');
  });
  afterAll(async () => {
    await local.close();
    await remote.close();
  });
  beforeEach(() => {
    local.requests.length = 0;
    remote.requests.length = 0;
    local.handle = (_req, res) => json(res, 200, {});
    remote.handle = (req, res) => (req.url === '/api/identify' ? json(res, 404, {}) : json(res, 401, {}));
    connectionTiming.localHost = local.host;
    page.local.setItem(HOST_KEY, remote.host);
    page.local.setItem(USERNAME_KEY, 'root');
    page.secrets.entries.set(remote.host, 'pw');
  });
  afterEach(() => {
    connectionTiming.localHost = timing.localHost;
  });

  const versionProbes = (d: FakeDaemon) => d.requests.filter((r) => r.url === '/api/version').length;

  it('a preferred remote host that rejects the login ends the search at once', async () => {
    page.local.setItem(PREFERRED_KEY, 'remote');
    await startupProbe();
    expect(get(connectionState)).toEqual({
      status: 'unreachable',
      host: remote.host,
      username: 'root',
      password: 'pw',
      isRemote: true,
    });
    expect([versionProbes(remote), versionProbes(local)]).toEqual([1, 0]);
  });

  it('a stored host that is not preferred comes after the local daemon', async () => {
    await startupProbe();
    expect(get(connectionState)).toMatchObject({ status: 'connected', host: local.host, isRemote: false });
    expect(versionProbes(remote)).toBe(0);
    // connecting to the local daemon at start-up keeps the stored host
    expect(page.local.getItem(HOST_KEY)).toBe(remote.host);
  });

  it('tries the local daemon first on every attempt and then gives up', async () => {
    local.handle = (_req, res) => json(res, 503, {});
    await startupProbe();
    expect(get(connectionState).status).toBe('unreachable');
    expect([versionProbes(local), versionProbes(remote)]).toEqual([5, 5]);
    expect(local.requests[0].headers.authorization).toBeUndefined();
  });

  it('connects to the stored host when the local daemon is down', async () => {
    local.handle = (req, res) => res.destroy();
    remote.handle = (_req, res) => json(res, 200, {});
    await startupProbe();
    expect(get(connectionState)).toMatchObject({ status: 'connected', host: remote.host, password: 'pw' });
  });

  it('never sends the stored credentials to a host that is something else now', async () => {
    page.local.setItem(PREFERRED_KEY, 'remote');
    remote.handle = (req, res) => (req.url === '/api/identify' ? json(res, 200, { name: 'printer' }) : json(res, 200, {}));
    await startupProbe();
    expect(get(connectionState)).toMatchObject({ status: 'connected', host: local.host });
    expect(versionProbes(remote)).toBe(0);
  });
});
