import type { ServerResponse } from 'node:http';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { connectionState } from '../daemon/connection';
import { EventStreamParser, MAX_LINE_LENGTH, type StreamEvent } from '../daemon/eventStream';
import {
  availableCountries,
  filterServers,
  filteredServers,
  lastRefresh,
  loadServerPrefs,
  loadServers,
  pingAllServers,
  pingInFlight,
  pingResults,
  pingStreamTiming,
  saveServerPrefs,
  searchQuery,
  selectedCountries,
  servers,
  sortOrder,
  sortServers,
  type Server,
} from './servers';
import { deferred, json, MapStorage, startDaemon, until, type FakeDaemon } from '../daemon/testkit';

function srv(id: string, extra: Partial<Server> = {}): Server {
  return { id, name: id.toUpperCase(), country: 'US', lat: 0, lon: 0, ...extra };
}

const ids = (list: Server[]) => list.map((s) => s.id);

const fleet: Server[] = [
  srv('jp-tokyo-1', { name: 'Tokyo', country: 'JP', is_elite: true, download_limit: 5 }),
  srv('de-1', { name: 'Berlin', country: 'DE', is_favorite: true }),
  srv('us-nyc', { name: 'New York', country: 'US', download_limit: 1000 }),
  srv('home-1', { name: 'Attic', country: 'DE', is_home_node: true }),
  srv('jp-osaka', { name: 'Osaka', country: 'JP', download_limit: 0 }),
  srv('fr-1', { name: 'paris', country: 'FR', download_limit: null }),
];

describe('filter and search', () => {
  const none = new Set<string>();
  const noPings = new Map<string, number | null>();
  it.each([
    ['empty query keeps every server', '', none, fleet.map((s) => s.id)],
    ['the id is searched', 'jp-', none, ['jp-tokyo-1', 'jp-osaka']],
    ['capitals match like small letters', 'JP-', none, ['jp-tokyo-1', 'jp-osaka']],
    ['a query can span name and id', 'attic home', none, ['home-1']],
    ['blanks are not trimmed', ' berlin', none, []],
    ['country filter', '', new Set(['JP', 'FR']), ['jp-tokyo-1', 'jp-osaka', 'fr-1']],
    ['country filter with search', 'osaka', new Set(['JP']), ['jp-osaka']],
    ['favourites only', '', new Set(['favorites']), ['de-1']],
  ])('%s', (_, q, countries, expected) => {
    expect(ids(filterServers(fleet, q, countries, 'default', noPings))).toEqual(expected);
  });

  it('favourites with nothing starred is empty', () => {
    const plain = fleet.map((s) => ({ ...s, is_favorite: false }));
    expect(filterServers(plain, '', new Set(['favorites']), 'default', noPings)).toEqual([]);
  });

  it('servers without a name, id or country do not break search, filter or sort', () => {
    const odd = [
      { lat: 1, lon: 2 } as unknown as Server,
      srv('b', { name: undefined as unknown as string }),
      srv('a', { name: 'Alpha' }),
    ];
    expect(ids(filterServers(odd, 'alp', new Set(), 'name', new Map()))).toEqual(['a']);
    for (const order of ['name', 'ping', 'type', 'default']) {
      expect(filterServers(odd, '', new Set(), order, new Map())).toHaveLength(3);
    }
    expect(filterServers(odd, '', new Set(['US']), 'default', new Map())).toHaveLength(2);
  });
});

describe('sortServers', () => {
  it('"default" and unknown orders keep the daemon order', () => {
    expect(sortServers(fleet, 'default', new Map())).toBe(fleet);
    expect(ids(sortServers(fleet, 'fastest', new Map()))).toEqual(ids(fleet));
  });

  it('"name" compares locale-aware', () => {
    expect(ids(sortServers(fleet, 'name', new Map()))).toEqual(['home-1', 'de-1', 'us-nyc', 'jp-osaka', 'fr-1', 'jp-tokyo-1']);
  });

  it('"ping": measured by latency, then failed, then unmeasured; ties keep daemon order', () => {
    const list = [srv('c'), srv('b'), srv('x'), srv('a'), srv('y'), srv('d')];
    const pings = new Map<string, number | null>([
      ['a', 30],
      ['b', null],
      ['d', 30],
      ['x', null],
      ['y', 12],
    ]);
    expect(ids(sortServers(list, 'ping', pings))).toEqual(['y', 'a', 'd', 'b', 'x', 'c']);
  });

  it('"type": home nodes, elite, ordinary, limited; an elite server with a limit counts as elite', () => {
    expect(ids(sortServers(fleet, 'type', new Map()))).toEqual(['home-1', 'jp-tokyo-1', 'de-1', 'jp-osaka', 'fr-1', 'us-nyc']);
  });
});

describe('derived stores', () => {
  beforeEach(() => {
    searchQuery.set('');
    selectedCountries.set(new Set());
    sortOrder.set('default');
    pingResults.set(new Map());
  });

  it('filteredServers follows every input', () => {
    servers.set(fleet);
    sortOrder.set('ping');
    pingResults.set(new Map([['fr-1', 10], ['de-1', 20]]));
    expect(get(filteredServers).slice(0, 2).map((s) => s.id)).toEqual(['fr-1', 'de-1']);
    selectedCountries.set(new Set(['DE']));
    searchQuery.set('attic');
    expect(ids(get(filteredServers))).toEqual(['home-1']);
  });

  it('availableCountries: distinct, sorted by English name, empty codes left out', () => {
    servers.set([...fleet, srv('z', { country: '' }), srv('g', { country: 'GB' })]);
    expect(get(availableCountries)).toEqual(['FR', 'DE', 'JP', 'GB', 'US']);
  });
});

describe('server preferences', () => {
  let local: MapStorage;
  beforeEach(() => {
    local = new MapStorage();
    (globalThis as Record<string, unknown>).localStorage = local;
    sortOrder.set('default');
    selectedCountries.set(new Set());
  });

  it('round-trips the order and the filter, countries in insertion order', () => {
    sortOrder.set('ping');
    selectedCountries.set(new Set(['JP', 'DE']));
    saveServerPrefs();
    expect(JSON.parse(local.getItem('qel_prefs')!)).toEqual({ sortOrder: 'ping', countries: ['JP', 'DE'] });
    sortOrder.set('default');
    selectedCountries.set(new Set());
    loadServerPrefs();
    expect(get(sortOrder)).toBe('ping');
    expect([...get(selectedCountries)]).toEqual(['JP', 'DE']);
  });

  it.each([
    ['not JSON', '{oops'],
    ['not an object', '42'],
    ['empty order, countries not a list', '{"sortOrder":"","countries":"JP"}'],
  ])('ignores %s', (_, raw) => {
    sortOrder.set('name');
    selectedCountries.set(new Set(['FR']));
    local.setItem('qel_prefs', raw);
    loadServerPrefs();
    expect(get(sortOrder)).toBe('name');
    expect([...get(selectedCountries)]).toEqual(['FR']);
  });

  it('an unknown stored order is taken and sorts nothing', () => {
    local.setItem('qel_prefs', '{"sortOrder":"fastest","countries":[]}');
    loadServerPrefs();
    servers.set(fleet);
    expect(get(sortOrder)).toBe('fastest');
    expect(ids(get(filteredServers))).toEqual(ids(fleet));
  });

  it('a storage that throws changes nothing and breaks nothing', () => {
    (globalThis as Record<string, unknown>).localStorage = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('full');
      },
    };
    expect(() => loadServerPrefs()).not.toThrow();
    expect(() => saveServerPrefs()).not.toThrow();
    expect(get(sortOrder)).toBe('default');
  });
});

// ---- against a daemon stand-in ----------------------------------------------

let daemon: FakeDaemon | null = null;

function useHost(host: string, username: string | null = null, password: string | null = null) {
  connectionState.set({ status: 'connected', host, username, password, isRemote: false });
}

afterEach(async () => {
  await daemon?.close();
  daemon = null;
});

describe('loadServers', () => {
  beforeEach(() => {
    servers.set([]);
    lastRefresh.set(null);
    pingResults.set(new Map());
  });

  it('fills the stores; pings measured by the user win over the daemon', async () => {
    daemon = await startDaemon((_, res) =>
      json(res, 200, { servers: fleet, last_refresh: 1700, pings: { 'de-1': 50, 'fr-1': null, 'us-nyc': 80 } }),
    );
    useHost(daemon.host);
    pingResults.set(new Map([['us-nyc', 12]]));
    await loadServers();
    expect(ids(get(servers))).toEqual(ids(fleet));
    expect(get(lastRefresh)).toBe(1700);
    expect([...get(pingResults)].sort()).toEqual([
      ['de-1', 50],
      ['fr-1', null],
      ['us-nyc', 12],
    ]);
  });

  it('keeps the last list on failure, on a bad answer and never rejects', async () => {
    let answer: (res: ServerResponse) => void = (res) => json(res, 200, { servers: fleet });
    daemon = await startDaemon((_, res) => answer(res));
    useHost(daemon.host);
    await loadServers();
    expect(get(lastRefresh)).toBeNull();
    for (const bad of [
      (res: ServerResponse) => json(res, 500, { error: 'boom' }),
      (res: ServerResponse) => json(res, 200, { servers: 'nope' }),
      (res: ServerResponse) => json(res, 200, null),
    ]) {
      answer = bad;
      await expect(loadServers()).resolves.toBeUndefined();
      expect(get(servers)).toHaveLength(fleet.length);
    }
  });

  it('holds the texts of a server at a sane length and keeps its id whole', async () => {
    const huge = 'Zürich–名'.repeat(20_000);
    daemon = await startDaemon((_, res) =>
      json(res, 200, { servers: [srv(huge, { name: huge, country: huge, city: huge, protocol: huge }), srv('b')] }),
    );
    useHost(daemon.host);
    await loadServers();
    const [first, second] = get(servers);
    expect(first.id).toBe(huge);
    for (const key of ['name', 'country', 'city', 'protocol']) expect(String(first[key])).toHaveLength(256);
    expect(second).toEqual(srv('b'));
  });

  it('drops an answer that arrives after a newer one', async () => {
    const slow = deferred();
    let n = 0;
    daemon = await startDaemon((_, res) => {
      const mine = ++n;
      if (mine === 1) void slow.promise.then(() => json(res, 200, { servers: [srv('old')] }));
      else json(res, 200, { servers: [srv('new')] });
    });
    useHost(daemon.host);
    const first = loadServers();
    await until(() => n === 1);
    await loadServers();
    slow.resolve();
    await first;
    expect(ids(get(servers))).toEqual(['new']);
  });

  it('drops an answer from a host that is no longer in use', async () => {
    const slow = deferred();
    daemon = await startDaemon((_, res) => void slow.promise.then(() => json(res, 200, { servers: [srv('a')] })));
    useHost(daemon.host);
    const pending = loadServers();
    await until(() => daemon!.requests.length === 1);
    useHost('127.0.0.1:1');
    slow.resolve();
    await pending;
    expect(get(servers)).toEqual([]);
  });
});

describe('event stream parser', () => {
  it('handles split chunks, CR/LF variants, comments and multi-line data', () => {
    const seen: StreamEvent[] = [];
    const p = new EventStreamParser((e) => seen.push(e));
    for (const chunk of [': hi\r', '\nevent: pi', 'ng\ndata: {"a":', '1}\r\n\r', '\ndata: x\ndata: y\n\n', 'event: done\rdata:\r\r']) {
      p.push(chunk);
    }
    expect(seen).toEqual([
      { event: 'ping', data: '{"a":1}' },
      { event: 'message', data: 'x\ny' },
      { event: 'done', data: '' },
    ]);
  });

  it('looks at each character once, however finely the text is cut', () => {
    const seen: StreamEvent[] = [];
    const p = new EventStreamParser((e) => seen.push(e));
    const big = 'x'.repeat(MAX_LINE_LENGTH - 100);
    const text = `event: ping\ndata: ${big}\n\nevent: done\r\ndata: {}\r\n\r\n`;
    for (let i = 0; i < text.length; i += 7) p.push(text.slice(i, i + 7));
    expect(seen).toEqual([
      { event: 'ping', data: big },
      { event: 'done', data: '{}' },
    ]);
    expect(p.scanned).toBe(text.length);
    expect(p.overflowed).toBe(false);
  });

  it.each([
    ['a line that never ends', 'data: ' + 'y'.repeat(1000)],
    ['an event whose data never ends', 'data: y\n'.repeat(1000)],
  ])('gives up on %s past the limit and reads no further', (_, chunk) => {
    const seen: StreamEvent[] = [];
    const p = new EventStreamParser((e) => seen.push(e));
    p.push('event: ping\ndata: 1\n\n');
    let pushed = 0;
    for (let i = 0; i < 1000; i++) {
      p.push(chunk);
      pushed += chunk.length;
    }
    expect(seen).toEqual([{ event: 'ping', data: '1' }]);
    expect(p.overflowed).toBe(true);
    expect(p.scanned).toBeLessThan(MAX_LINE_LENGTH + 2 * chunk.length + 100);
    expect(pushed).toBeGreaterThan(10 * MAX_LINE_LENGTH);
    p.push('\n\nevent: ping\ndata: 2\n\n');
    expect(seen).toHaveLength(1);
  });
});

describe('pingAllServers', () => {
  const limit = pingStreamTiming.limitMs;
  beforeEach(() => {
    pingResults.set(new Map([['stale', 5]]));
  });
  afterEach(() => {
    pingStreamTiming.limitMs = limit;
  });

  function sse(res: ServerResponse) {
    res.writeHead(200, { 'Content-Type': 'text/event-stream' });
    return (event: string, data: unknown) =>
      res.write(`event: ${event}\ndata: ${typeof data === 'string' ? data : JSON.stringify(data)}\n\n`);
  }

  it('streams results with the credentials of every other call and ends on "done"', async () => {
    daemon = await startDaemon((req, res) => {
      const send = sse(res);
      send('ping', { server_id: 'a', latency_ms: 40 });
      send('ping', 'not json');
      send('ping', { server_id: 'b', latency_ms: null });
      send('ping', { latency_ms: 3 });
      send('done', {});
    });
    useHost(daemon.host, 'admin', 'pässword');
    const updates: number[] = [];
    const stop = pingResults.subscribe((m) => updates.push(m.size));
    const run = pingAllServers();
    expect(get(pingInFlight)).toBe(true);
    await pingAllServers(); // a second press while open does nothing
    await run;
    stop();
    expect(get(pingInFlight)).toBe(false);
    expect([...get(pingResults)]).toEqual([
      ['a', 40],
      ['b', null],
    ]);
    // cleared once, then one batch for the whole stream
    expect(updates.slice(1)).toEqual([0, 2]);
    expect(daemon.requests).toHaveLength(1);
    const req = daemon.requests[0];
    expect(req.url).toBe('/api/ping');
    const expected = `Basic ${Buffer.from('admin:pässword', 'utf8').toString('base64')}`;
    expect(req.headers.authorization).toBe(expected);
  });

  it('ends after the time limit when "done" never comes; results so far stay', async () => {
    pingStreamTiming.limitMs = 300;
    daemon = await startDaemon((_, res) => sse(res)('ping', { server_id: 'a', latency_ms: 7 }));
    useHost(daemon.host);
    const started = Date.now();
    await pingAllServers();
    expect(Date.now() - started).toBeGreaterThanOrEqual(250);
    expect(get(pingInFlight)).toBe(false);
    expect(get(pingResults).get('a')).toBe(7);
  });

  it.each([
    ['an error status', (res: ServerResponse) => json(res, 401, { error: 'auth' })],
    ['a dropped connection', (res: ServerResponse) => res.destroy()],
    ['a stream that closes without "done"', (res: ServerResponse) => res.end()],
  ])('ends quietly on %s', async (_, answer) => {
    daemon = await startDaemon((__, res) => answer(res));
    useHost(daemon.host);
    await expect(pingAllServers()).resolves.toBeUndefined();
    expect(get(pingInFlight)).toBe(false);
    expect(get(pingResults).size).toBe(0);
  });

  it('ends the stream on a line without end, keeping the results so far', async () => {
    pingStreamTiming.limitMs = 60_000;
    let closed = false;
    daemon = await startDaemon((_, res) => {
      sse(res)('ping', { server_id: 'a', latency_ms: 12 });
      res.write('data: ');
      const chunk = 'z'.repeat(4096);
      const feed = setInterval(() => res.write(chunk), 1);
      res.on('close', () => {
        closed = true;
        clearInterval(feed);
      });
    });
    useHost(daemon.host);
    await pingAllServers();
    expect(get(pingInFlight)).toBe(false);
    expect(get(pingResults).get('a')).toBe(12);
    await until(() => closed);
  });

  it('closes when the daemon host changes', async () => {
    daemon = await startDaemon((_, res) => sse(res)('ping', { server_id: 'a', latency_ms: 9 }));
    useHost(daemon.host);
    const run = pingAllServers();
    await until(() => daemon!.requests.length === 1);
    useHost('127.0.0.1:1');
    await run;
    expect(get(pingInFlight)).toBe(false);
  });
});
