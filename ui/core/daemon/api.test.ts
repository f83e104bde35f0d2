import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  apiTiming,
  connect,
  connectAuto,
  DaemonApiError,
  DaemonTransportError,
  getRoutingRules,
  getStatus,
  pollDaemon,
  refreshAdBlocking,
  removeRoutingRule,
  removeRoutingRuleChild,
  setListen,
  supportRequest,
  updateRoutingRule,
} from './api';
import { bodyPacing } from './body';
import { connectionState } from './connection';
import { closedHost, json, startDaemon, until, type FakeDaemon } from './testkit';

let daemon: FakeDaemon;
const defaults = { ...apiTiming };

function useHost(host: string, username: string | null = null, password: string | null = null) {
  connectionState.set({ status: 'connected', host, username, password, isRemote: username !== null });
}

async function failure(p: Promise<unknown>): Promise<unknown> {
  try {
    await p;
  } catch (e) {
    return e;
  }
  throw new Error('call succeeded');
}

const answerEmpty = (_req: unknown, res: Parameters<typeof json>[0]) => json(res, 200, {});

beforeAll(async () => {
  daemon = await startDaemon(answerEmpty);
});
afterAll(() => daemon.close());
beforeEach(() => {
  Object.assign(apiTiming, defaults);
  daemon.requests.length = 0;
  daemon.handle = answerEmpty;
  useHost(daemon.host);
});

describe('answers', () => {
  const cases: {
    name: string;
    status: number;
    type?: string;
    body: string;
    result?: unknown;
    error?: { message: string; status: number; code: string | null };
  }[] = [
    { name: '204 without content type', status: 204, body: '', result: { error: 'Request failed' } },
    { name: 'JSON success', status: 200, type: 'application/json', body: '{"a":1}', result: { a: 1 } },
    { name: 'text success', status: 200, type: 'text/plain', body: 'fine', result: { error: 'fine' } },
    {
      name: '500 with text',
      status: 500,
      type: 'text/plain',
      body: 'boom',
      error: { message: 'boom', status: 500, code: null },
    },
    { name: '500 empty', status: 500, body: '', error: { message: 'Request failed', status: 500, code: null } },
    {
      name: '400 with numeric code',
      status: 400,
      type: 'application/json',
      body: '{"error":"bad","code":7}',
      error: { message: 'bad', status: 400, code: null },
    },
    {
      name: '400 with code and no error',
      status: 400,
      type: 'application/json',
      body: '{"code":"account_too_many_devices"}',
      error: { message: 'Request failed', status: 400, code: 'account_too_many_devices' },
    },
    {
      name: '200 JSON with charset that does not decode',
      status: 200,
      type: 'application/json; charset=utf-8',
      body: '{"connected": tru',
      error: { message: 'Invalid JSON response', status: 200, code: null },
    },
    {
      name: '502 JSON that does not decode',
      status: 502,
      type: 'application/json',
      body: '<html>',
      error: { message: 'Invalid JSON response', status: 502, code: null },
    },
    {
      name: '500 with a message of megabytes, held at a readable length',
      status: 500,
      type: 'text/plain',
      body: 'x'.repeat(3_000_000),
      error: { message: `${'x'.repeat(255)}…`, status: 500, code: null },
    },
  ];

  it.each(cases)('$name', async (c) => {
    daemon.handle = (_req, res) => {
      res.writeHead(c.status, c.type ? { 'Content-Type': c.type } : {});
      res.end(c.body);
    };
    if (c.error) {
      const e = await failure(removeRoutingRule('r1'));
      expect(e).toBeInstanceOf(DaemonApiError);
      const api = e as DaemonApiError;
      expect({ message: api.message, status: api.status, code: api.code }).toEqual(c.error);
      expect(api.name).toBe('DaemonApiError');
    } else {
      await expect(removeRoutingRule('r1')).resolves.toEqual(c.result);
    }
  });
});

describe('requests', () => {
  it('sends Basic credentials as UTF-8 only when both are set', async () => {
    useHost(daemon.host, 'jörg', 'pä:ß');
    await getStatus();
    useHost(daemon.host, 'jörg', null);
    await getStatus();
    const [withAuth, without] = daemon.requests;
    expect(withAuth.headers.authorization).toBe(`Basic ${Buffer.from('jörg:pä:ß', 'utf8').toString('base64')}`);
    expect(without.headers.authorization).toBeUndefined();
    expect(without.headers['content-type']).toBeUndefined();
  });

  it('builds paths, bodies and headers', async () => {
    await getRoutingRules({ scope: 'general', q: 'two words', offset: 0, limit: 50, route: '' });
    await getRoutingRules({});
    await removeRoutingRuleChild('a/b', 'c d?#');
    await updateRoutingRule('../x', { route: 'direct' });
    await setListen(null);
    await setListen('eth0', '', 'pw');
    await refreshAdBlocking();
    await supportRequest('POST', '/api/support/messages', { client: { kind: 'desktop' }, text: 'hi' });
    await supportRequest('POST', '/api/support/read', { client: { kind: 'desktop' } });
    await supportRequest('POST', '/api/support/x', { client: '', text: 'x' });
    const seen = daemon.requests.map((r) => [r.method, r.url, r.body, r.headers['x-qel-support-client'] ?? null]);
    expect(seen).toEqual([
      ['GET', '/api/routing/rules?scope=general&q=two+words&offset=0&limit=50', '', null],
      ['GET', '/api/routing/rules', '', null],
      ['DELETE', '/api/routing/rules/a%2Fb/children/c%20d%3F%23', '', null],
      ['PATCH', '/api/routing/rules/..%2Fx', '{"route":"direct"}', null],
      ['POST', '/api/listen', '{"interface":null}', null],
      ['POST', '/api/listen', '{"interface":"eth0","username":"","password":"pw"}', null],
      ['POST', '/api/ad-blocking/refresh', '{}', null],
      ['POST', '/api/support/messages', '{"text":"hi"}', '{"kind":"desktop"}'],
      ['POST', '/api/support/read', '{}', '{"kind":"desktop"}'],
      ['POST', '/api/support/x', '{"client":"","text":"x"}', null],
    ]);
    expect(daemon.requests[6].headers['content-type']).toBe('application/json');
  });
});

describe('large bodies', () => {
  it('a text member of megabytes goes out slice by slice, other tasks running between, as the same JSON', async () => {
    // Quotes, backslashes, control characters and pairs cut at slice ends.
    const data = `a"b\\c\n\u0001😀é`.repeat(400_000);
    const body = { client: { kind: 'desktop' }, request_id: 'r1', skipped: undefined, data, after: [1, 'x'] };
    const turns: number[] = [];
    const yieldTurn = bodyPacing.yieldTurn;
    bodyPacing.yieldTurn = () => {
      turns.push(daemon.requests.length);
      return yieldTurn();
    };
    try {
      await supportRequest('POST', '/api/support/images', body);
    } finally {
      bodyPacing.yieldTurn = yieldTurn;
    }
    expect(turns.length).toBeGreaterThanOrEqual(Math.floor(data.length / (1 << 20)));
    expect(turns.every((n) => n === 0)).toBe(true);
    const [seen] = daemon.requests;
    expect(seen.headers['content-type']).toBe('application/json');
    expect(seen.headers['x-qel-support-client']).toBe('{"kind":"desktop"}');
    expect(JSON.parse(seen.body)).toEqual({ request_id: 'r1', data, after: [1, 'x'] });
  });
});

describe('transport failures', () => {
  it('refused: not a timeout', async () => {
    useHost(await closedHost());
    const e = await failure(getStatus());
    expect(e).toBeInstanceOf(DaemonTransportError);
    expect((e as DaemonTransportError).message).toBe('Daemon unreachable');
    expect((e as DaemonTransportError).timedOut).toBe(false);
  });

  it('the timer bounds the answer and its body', async () => {
    apiTiming.normal = 80;
    daemon.handle = () => undefined; // never answers
    const silent = await failure(getStatus());
    daemon.handle = (_req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.write('{"conn'); // the body never ends
    };
    const stalled = await failure(getStatus());
    for (const e of [silent, stalled]) {
      expect(e).toBeInstanceOf(DaemonTransportError);
      expect((e as DaemonTransportError).timedOut).toBe(true);
    }
  });
});

describe('connect recovery', () => {
  function daemonThatTimesOutConnect(statuses: unknown[]) {
    let reads = 0;
    daemon.handle = (req, res) => {
      if (req.url === '/api/connect') return; // outlasts the timeout
      const s = statuses[Math.min(reads++, statuses.length - 1)];
      if (s === 'fail') res.destroy();
      else json(res, 200, s);
    };
  }

  beforeEach(() => {
    apiTiming.change = 60;
    apiTiming.recoveryGap = 5;
  });

  it('a timed-out connect resolves with the first status showing the server', async () => {
    daemonThatTimesOutConnect([
      { connected: false, server_id: null },
      'fail',
      { connected: true, server_id: 'de-1' },
    ]);
    await expect(connect('de-1')).resolves.toEqual({ connected: true, server_id: 'de-1' });
    expect(daemon.requests.map((r) => r.url)).toEqual(['/api/connect', '/api/status', '/api/status', '/api/status']);
    expect(JSON.parse(daemon.requests[0].body)).toEqual({ server_id: 'de-1' });
  });

  it('without a match the POST timeout is raised after 15 reads', async () => {
    daemonThatTimesOutConnect([{ connected: true, server_id: 'fr-1' }]);
    const e = await failure(connect('de-1'));
    expect((e as DaemonTransportError).timedOut).toBe(true);
    expect(daemon.requests.filter((r) => r.url === '/api/status')).toHaveLength(15);
  });

  it('connectAuto matches on auto_server within 45 reads', async () => {
    const statuses: unknown[] = Array(40).fill({ connected: true, auto_server: false });
    statuses.push({ connected: true, auto_server: true, auto_region: 'eu' });
    daemonThatTimesOutConnect(statuses);
    await expect(connectAuto()).resolves.toMatchObject({ auto_region: 'eu' });
  });

  it('a refused or refused-by-daemon connect fails at once', async () => {
    daemon.handle = (_req, res) => json(res, 409, { error: 'busy' });
    expect(await failure(connect('de-1'))).toMatchObject({ message: 'busy', status: 409 });
    useHost(await closedHost());
    expect(await failure(connect('de-1'))).toMatchObject({ timedOut: false });
    expect(daemon.requests.filter((r) => r.url === '/api/status')).toHaveLength(0);
  });
});

describe('pollDaemon', () => {
  it('gives up once after maxAttempts failures', async () => {
    useHost(await closedHost());
    let fails = 0;
    let oks = 0;
    pollDaemon({ interval: 10, maxAttempts: 3, onOk: () => oks++, onFail: () => fails++ });
    await until(() => fails > 0);
    await new Promise((r) => setTimeout(r, 60));
    expect([oks, fails]).toEqual([0, 1]);
  });

  it('stops at the first answer, the first attempt one interval late', async () => {
    let count = 0;
    daemon.handle = (_req, res) => (++count < 3 ? res.destroy() : json(res, 200, { version: '1' }));
    const started = Date.now();
    let oks = 0;
    let fails = 0;
    pollDaemon({ interval: 30, maxAttempts: 10, onOk: () => oks++, onFail: () => fails++ });
    await until(() => oks > 0);
    expect(Date.now() - started).toBeGreaterThanOrEqual(85);
    await new Promise((r) => setTimeout(r, 100));
    expect([oks, fails, count]).toEqual([1, 0, 3]);
  });
});
