import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ServerResponse } from 'node:http';
import { get } from 'svelte/store';
import { json, startDaemon, until, type FakeDaemon } from './testkit';

// Every test gets fresh module state (poll numbers, failure count, the last
// revision seen, listeners).
async function fresh() {
  vi.resetModules();
  const connection = await import('./connection');
  const polling = await import('./polling');
  const stores = await import('./stores');
  connection.connectionState.set({
    status: 'connected',
    host: daemon.host,
    username: null,
    password: null,
    isRemote: false,
  });
  return { connection, polling, stores };
}

let daemon: FakeDaemon;
let held: ServerResponse[] = [];

/** Answers held /api/status requests: a record, or 'fail' to drop the connection. */
function release(index: number, answer: unknown): void {
  const res = held[index];
  if (answer === 'fail') res.destroy();
  else json(res, 200, answer);
}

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

/** Starts a poll and waits until the daemon holds its request. */
async function startPoll(pollStatus: () => Promise<void>): Promise<{ done: Promise<void> }> {
  const before = held.length;
  const done = pollStatus();
  await until(() => held.length > before);
  return { done };
}

/** Runs one poll answered with `answer`. */
async function poll(pollStatus: () => Promise<void>, answer: unknown): Promise<void> {
  const { done } = await startPoll(pollStatus);
  release(held.length - 1, answer);
  await done;
}

describe('status polls', () => {
  it('drops an older answer that arrives after a newer one', async () => {
    const { polling } = await fresh();
    const first = await startPoll(polling.pollStatus);
    const second = await startPoll(polling.pollStatus);
    release(1, { connected: true, server_id: 'new' });
    await second.done;
    release(0, { connected: true, server_id: 'old' });
    await first.done;
    expect(get(polling.status).server_id).toBe('new');
  });

  it('drops an older failure that arrives after a newer success', async () => {
    const { polling, connection } = await fresh();
    for (let i = 0; i < 2; i++) await poll(polling.pollStatus, 'fail');
    const first = await startPoll(polling.pollStatus);
    const second = await startPoll(polling.pollStatus);
    release(3, { connected: true });
    await second.done;
    release(2, 'fail');
    await first.done;
    await poll(polling.pollStatus, 'fail');
    await poll(polling.pollStatus, 'fail');
    expect(get(polling.status).connected).toBe(false);
    expect(get(connection.connectionState).status).toBe('connected');
  });

  it('three counted failures in a row end the connection; a success resets the count', async () => {
    const { polling, connection } = await fresh();
    await poll(polling.pollStatus, { connected: true, server_id: 'a' });
    const seen: string[] = [];
    for (const answer of ['fail', 'fail', { connected: true }, 'fail', 'fail']) {
      await poll(polling.pollStatus, answer);
      seen.push(`${get(polling.status).connected}/${get(connection.connectionState).status}`);
    }
    expect(seen).toEqual([
      'false/connected',
      'false/connected',
      'true/connected',
      'false/connected',
      'false/connected',
    ]);
    await poll(polling.pollStatus, 'fail');
    expect(get(connection.connectionState).status).toBe('unreachable');
    // a failed poll keeps the other fields
    expect(get(polling.status)).toMatchObject({ connected: false });
  });

  it.each([
    ['that is null', null],
    ['that is a number', 42],
    ['that is a text', 'connected'],
    ['that is a list', [{ connected: true }]],
    ['without "connected"', { server_id: 'b', state_revision: 9 }],
    ['with "connected" not a boolean', { connected: 'true', state_revision: 9 }],
    ['with a revision that is not a number', { connected: true, state_revision: '9' }],
    ['with a server id that is an object', { connected: true, server_id: { id: 'b' }, state_revision: 9 }],
    ['with a server name that is a number', { connected: true, server_name: 7 }],
    ['with an uptime that is a text', { connected: true, uptime_secs: 'long' }],
    ['with a flag that is a text', { connected: true, kill_switch_blocking: 'yes' }],
    ['with a clock that is a text', { connected: true, clock: 'ok' }],
  ])('a status %s counts as a failed poll', async (_, answer) => {
    const { polling, connection } = await fresh();
    const fired: number[] = [];
    polling.onStateRevision(() => fired.push(1));
    await poll(polling.pollStatus, { connected: true, server_id: 'a', state_revision: 1, clock: null });
    expect(fired).toHaveLength(1);
    await poll(polling.pollStatus, 'fail');
    await poll(polling.pollStatus, answer);
    expect(get(polling.status)).toMatchObject({ connected: false, server_id: 'a', state_revision: 1 });
    expect(get(polling.lastServerId)).toBe('a');
    expect(get(connection.connectionState).status).toBe('connected');
    await poll(polling.pollStatus, answer);
    expect(get(connection.connectionState).status).toBe('unreachable');
    expect(fired).toHaveLength(1);
  });

  it('a failure does not count when a long operation was in flight as the poll started', async () => {
    const { polling, connection } = await fresh();
    await poll(polling.pollStatus, { connected: true });
    const release1 = polling.beginLongOperation();
    const during = await startPoll(polling.pollStatus);
    release1();
    release1(); // a second release changes nothing
    release(held.length - 1, 'fail');
    await during.done;
    expect(get(polling.status).connected).toBe(true);

    const guard = polling.beginLongOperation();
    for (let i = 0; i < 4; i++) await poll(polling.pollStatus, 'fail');
    expect(get(connection.connectionState).status).toBe('connected');
    guard();
    for (let i = 0; i < 3; i++) await poll(polling.pollStatus, 'fail');
    expect(get(connection.connectionState).status).toBe('unreachable');
  });

  it('keeps the server a connect button offers', async () => {
    const { polling } = await fresh();
    await poll(polling.pollStatus, { connected: true, server_id: 'a', last_server_id: 'z' });
    await poll(polling.pollStatus, { connected: false, server_id: null, last_server_id: 'b' });
    expect(get(polling.lastServerId)).toBe('a');

    const other = await fresh();
    await poll(other.polling.pollStatus, { connected: false, last_server_id: '' });
    expect(get(other.polling.lastServerId)).toBeNull();
    await poll(other.polling.pollStatus, { connected: false, last_server_id: 'b' });
    expect(get(other.polling.lastServerId)).toBe('b');
  });

  it('holds the status texts the views show at a sane length, and ids whole', async () => {
    const { polling } = await fresh();
    const huge = 'Zürich–名'.repeat(20_000);
    await poll(polling.pollStatus, {
      connected: true,
      server_id: huge,
      server_name: huge,
      last_server_id: huge,
      last_server_name: huge,
      routing_mode: huge,
    });
    const s = get(polling.status);
    for (const key of ['server_name', 'last_server_name', 'routing_mode'] as const) {
      expect(s[key]).toHaveLength(256);
      expect(String(s[key]).endsWith('…')).toBe(true);
    }
    expect(s.server_id).toBe(huge);
    expect(s.last_server_id).toBe(huge);
  });

  it('stopPolling makes answers in flight stale', async () => {
    const { polling } = await fresh();
    polling.startPolling();
    await until(() => held.length === 1);
    polling.stopPolling();
    release(0, { connected: true, server_id: 'late' });
    await new Promise((r) => setTimeout(r, 30));
    expect(get(polling.status).server_id).toBeNull();
  });
});

describe('state revision', () => {
  it('fires listeners only on a changed revision; a throwing listener does not stop the others', async () => {
    const { polling } = await fresh();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const calls: string[] = [];
    polling.onStateRevision(() => {
      calls.push('first');
      throw new Error('boom');
    });
    const off = polling.onStateRevision(() => calls.push('second'));
    polling.onStateRevision(async () => {
      calls.push('third');
      throw new Error('async boom');
    });
    await poll(polling.pollStatus, { connected: true }); // no revision: counts as 0
    await poll(polling.pollStatus, { connected: true, state_revision: 0 });
    expect(calls).toEqual([]);
    await poll(polling.pollStatus, { connected: true, state_revision: 4 });
    await poll(polling.pollStatus, { connected: true, state_revision: 4 });
    await new Promise((r) => setTimeout(r, 0));
    expect(calls).toEqual(['first', 'second', 'third']);
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      'state-revision listener failed',
      'state-revision listener failed',
    ]);
    off();
    await poll(polling.pollStatus, { connected: true, state_revision: 5 });
    expect(calls.slice(3)).toEqual(['first', 'third']);
  });
});

describe('shared loaders', () => {
  it('account: 404 means no account, 500 keeps the last one', async () => {
    const { stores } = await fresh();
    let code = 200;
    daemon.handle = (_req, res) => json(res, code, code === 200 ? { expiry_date: '2027-01-01' } : { error: 'x' });
    await stores.loadAccount();
    expect(get(stores.account)).toEqual({ expiry_date: '2027-01-01' });
    code = 500;
    await stores.loadAccount();
    expect(get(stores.account)).toEqual({ expiry_date: '2027-01-01' });
    code = 404;
    await stores.loadAccount();
    expect(get(stores.account)).toBeNull();
  });

  it('listen and interfaces change together or not at all', async () => {
    const { stores } = await fresh();
    let interfacesFail = true;
    daemon.handle = (req, res) => {
      if (req.url === '/api/listen') json(res, 200, { interface: 'eth0', username: 'root' });
      else if (interfacesFail) json(res, 500, { error: 'no' });
      else json(res, 200, { interfaces: [{ name: 'eth0', ip: '10.0.0.2' }] });
    };
    await stores.loadListen();
    expect([get(stores.listen), get(stores.interfaces)]).toEqual([null, []]);
    interfacesFail = false;
    await stores.loadListen();
    expect(get(stores.listen)).toEqual({ interface: 'eth0', username: 'root' });
    expect(get(stores.interfaces)).toEqual([{ name: 'eth0', ip: '10.0.0.2' }]);
  });

  it('a loader drops an answer older than one already applied', async () => {
    const { stores } = await fresh();
    const pending: ServerResponse[] = [];
    daemon.handle = (_req, res) => pending.push(res);
    const first = stores.loadRoutingMode();
    await until(() => pending.length === 1);
    const second = stores.loadRoutingMode();
    await until(() => pending.length === 2);
    json(pending[1], 200, { mode: 'ai_routing' });
    await second;
    json(pending[0], 200, { mode: 'rocket_config' });
    await first;
    expect(get(stores.routingMode)).toBe('ai_routing');
  });

  it('rocket configs and the active id come from one answer', async () => {
    const { stores } = await fresh();
    daemon.handle = (_req, res) => json(res, 200, { configs: [{ id: 'c1', name: 'Mine' }], active_id: 'c1' });
    await stores.loadRocketConfigs();
    expect(get(stores.rocketConfigs)).toEqual([{ id: 'c1', name: 'Mine' }]);
    expect(get(stores.activeRocketConfigId)).toBe('c1');
  });
});
