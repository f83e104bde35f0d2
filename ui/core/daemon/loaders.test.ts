import { get } from 'svelte/store';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ServerResponse } from 'node:http';
import { json, startDaemon, until, type FakeDaemon } from './testkit';
import type { LoaderName } from './loaders';

// Fresh modules load slowly on a busy machine.
vi.setConfig({ testTimeout: 20_000 });

// Every test gets fresh module state (the registry, the refetch, the host loaded last).
async function fresh() {
  vi.resetModules();
  const connection = await import('./connection');
  const polling = await import('./polling');
  const loaders = await import('./loaders');
  connection.connectionState.set({
    status: 'connected',
    host: daemon.host,
    username: null,
    password: null,
    isRemote: false,
  });
  return { connection, polling, loaders };
}

let daemon: FakeDaemon;
let held: ServerResponse[] = [];

beforeAll(async () => {
  daemon = await startDaemon((_req, res) => json(res, 200, {}));
});
afterAll(() => daemon.close());
beforeEach(() => {
  held = [];
  daemon.requests.length = 0;
  daemon.handle = (req, res) => {
    if (req.url === '/api/status') held.push(res);
    else json(res, 200, {});
  };
});
afterEach(() => {
  vi.restoreAllMocks();
});

/** Runs one poll answered with `answer`. */
async function poll(pollStatus: () => Promise<void>, answer: unknown): Promise<void> {
  const before = held.length;
  const done = pollStatus();
  await until(() => held.length > before);
  json(held[held.length - 1], 200, answer);
  await done;
}

describe('state revision', () => {
  it('the refetch starts every loader in its fixed order', async () => {
    const { polling, loaders } = await fresh();
    const order: string[] = [];
    const realFetch = globalThis.fetch;
    vi.spyOn(globalThis, 'fetch').mockImplementation((input, init) => {
      order.push(new URL(String(input)).pathname);
      return realFetch(input, init);
    });
    let updateFormat = 'unknown';
    const register = (name: LoaderName, run: () => unknown) => loaders.registerLoader({ name, on: ['revision'], run });
    register('refreshDriverRepair', () => order.push('refreshDriverRepair'));
    register('loadRulesPage', () => order.push('loadRulesPage'));
    register('loadServers', () => order.push('loadServers'));
    register('refreshSupport', () => order.push('refreshSupport'));
    register('refreshDevices', async () => {
      order.push('refreshDevices');
      throw new Error('devices failed');
    });
    loaders.registerLoader({
      name: 'refreshLocalUpdate',
      on: ['revision'],
      run: () => order.push('refreshLocalUpdate'),
      when: () => updateFormat !== 'unknown',
    });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    loaders.startStateRefetch();
    loaders.startStateRefetch(); // registered once only

    await poll(polling.pollStatus, { connected: true, state_revision: 1 });
    const expected = [
      'refreshDevices',
      'refreshSupport',
      'loadServers',
      '/api/settings',
      '/api/account',
      '/api/listen',
      '/api/interfaces',
      '/api/router',
      '/api/interfaces',
      'loadRulesPage',
      '/api/dns-leak-protection',
      '/api/lan-proxy',
      '/api/home-server',
      '/api/ai-routing',
      '/api/routing-mode',
      '/api/rocket',
      '/api/ad-blocking',
      'refreshDriverRepair',
    ];
    expect(order.filter((o) => o !== '/api/status')).toEqual(expected);

    order.length = 0;
    updateFormat = 'appimage';
    await poll(polling.pollStatus, { connected: true, state_revision: 2 });
    expect(order.filter((o) => o !== '/api/status')).toEqual(['refreshLocalUpdate', ...expected]);

    loaders.stopStateRefetch();
    order.length = 0;
    await poll(polling.pollStatus, { connected: true, state_revision: 3 });
    expect(order.filter((o) => o !== '/api/status')).toEqual([]);
  });
});

describe('loading on connect', () => {
  it('starts the loaders of the fixed order, then the unlisted ones; another host runs its own loaders first', async () => {
    const { loaders, polling } = await fresh();
    const order: string[] = [];
    const realFetch = globalThis.fetch;
    vi.spyOn(globalThis, 'fetch').mockImplementation((input, init) => {
      order.push(new URL(String(input)).pathname);
      return realFetch(input, init);
    });
    const register = (name: string, on: ('connect' | 'host' | 'revision')[]) =>
      loaders.registerLoader({ name: name as LoaderName, on, run: () => order.push(name) });
    register('refreshSupport', ['connect', 'revision']);
    register('loadUserLocation', ['connect']);
    register('loadServers', ['connect', 'revision']);
    register('loadServerPrefs', ['connect']);
    register('forgetChat', ['host']);
    register('loadRulesPage', ['revision']); // asks for no place on connect
    register('loadExtra', ['connect']);

    loaders.startLoading(daemon.host);
    polling.stopPolling();
    const expected = [
      'loadServerPrefs',
      '/api/status',
      '/api/version',
      'loadServers',
      '/api/settings',
      '/api/account',
      '/api/listen',
      '/api/interfaces',
      '/api/dns-leak-protection',
      '/api/ai-routing',
      '/api/ad-blocking',
      'loadUserLocation',
      'refreshSupport',
      'loadExtra',
    ];
    expect(order).toEqual(expected);

    order.length = 0;
    loaders.stopLoading();
    loaders.startLoading(daemon.host);
    polling.stopPolling();
    expect(order).toEqual(expected);

    order.length = 0;
    loaders.stopLoading();
    loaders.startLoading('127.0.0.1:1');
    polling.stopPolling();
    expect(order.filter((o) => !o.startsWith('/'))).toEqual(['forgetChat', ...expected.filter((o) => !o.startsWith('/'))]);
    loaders.stopLoading();
  });

  it('forgets the daemon version when another host is loaded', async () => {
    const { loaders, polling } = await fresh();
    polling.version.set({ version: '1.0', distro: 'old', arch: 'x' });
    loaders.startLoading(daemon.host);
    polling.stopPolling();
    loaders.stopLoading();
    polling.version.set({ version: '1.0', distro: 'old', arch: 'x' });
    loaders.startLoading('127.0.0.1:1');
    expect(get(polling.version)).toBeNull();
    polling.stopPolling();
    loaders.stopLoading();
  });

  it('a replaced loader runs in place of the first; a removed one no more', async () => {
    const { loaders } = await fresh();
    const order: string[] = [];
    const first = loaders.registerLoader({ name: 'refreshSupport', on: ['revision'], run: () => order.push('first') });
    loaders.registerLoader({ name: 'refreshSupport', on: ['revision'], run: () => order.push('second') });
    first(); // removes nothing: the name belongs to the second now
    loaders.runLoaders('revision');
    expect(order.filter((o) => o === 'first' || o === 'second')).toEqual(['second']);
    const names = () => loaders.loadersOf('revision').map((l) => l.name);
    expect(names()).toContain('refreshSupport');
    loaders.registerLoader({ name: 'refreshSupport', on: ['revision'], run: () => undefined })();
    expect(names()).not.toContain('refreshSupport');
  });

  it('one loader can be run by name and awaited; a missing or failing one settles quietly', async () => {
    const { loaders } = await fresh();
    const order: string[] = [];
    loaders.registerLoader({
      name: 'loadRulesPage',
      on: ['revision'],
      run: async () => {
        await new Promise((r) => setTimeout(r, 20));
        order.push('rules');
      },
    });
    await loaders.runLoader('loadRulesPage');
    expect(order).toEqual(['rules']);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    loaders.registerLoader({ name: 'refreshSupport', on: ['revision'], run: () => Promise.reject(new Error('down')) });
    await expect(loaders.runLoader('refreshSupport')).resolves.toBeUndefined();
    await expect(loaders.runLoader('refreshDevices')).resolves.toBeUndefined();
  });
});
