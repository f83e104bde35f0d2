import type { ServerResponse } from 'node:http';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { connectionState } from '../daemon/connection';
import { json, startDaemon, until, type FakeDaemon } from '../daemon/testkit';
import { createAddressTracker, type Addresses } from './addresses';
import {
  createTrafficPoll,
  currentSpeed,
  downlink,
  history,
  loadUserLocation,
  pollTraffic,
  resetTraffic,
  trafficTiming,
  uplink,
  userLocation,
} from './traffic';

// Each path answers from a queue of replies; a reply may be held until released.
type Reply = { body: unknown; status?: number; hold?: Promise<void> };
const queues = new Map<string, Reply[]>();
let daemon: FakeDaemon;

function answer(path: string, ...replies: Reply[]) {
  queues.set(path, [...(queues.get(path) ?? []), ...replies]);
}

function gate() {
  let open!: () => void;
  const hold = new Promise<void>((r) => (open = r));
  return { hold, open };
}

beforeAll(async () => {
  daemon = await startDaemon((req, res: ServerResponse) => {
    const q = queues.get(req.url);
    const reply = q?.shift() ?? { body: { error: 'none' }, status: 500 };
    void (reply.hold ?? Promise.resolve()).then(() => json(res, reply.status ?? 200, reply.body));
  });
  connectionState.set({ status: 'connected', host: daemon.host, username: null, password: null, isRemote: false });
});
afterAll(() => daemon.close());

beforeEach(() => {
  queues.clear();
  daemon.requests.length = 0;
  resetTraffic();
  uplink.set(null);
  downlink.set(null);
});

const sample = (down: number, up: number, ts = 1) => ({ ts, down, up });
const traffic = (up: number | null, down: number | null, hist: unknown[] = []) => ({ body: { uplink: up, downlink: down, history: hist } });
const count = (path: string) => daemon.requests.filter((r) => r.url === path).length;

describe('pollTraffic', () => {
  it('front-fills a short history to 20 and takes the newest speeds', async () => {
    answer('/api/traffic', traffic(10, 20, [1, 2, 3, 4, 5].map((i) => sample(i * 100, i))));
    await pollTraffic();
    const h = get(history);
    expect(h).toHaveLength(20);
    expect(h.slice(0, 15).every((s) => s.ts === 0 && s.up === 0 && s.down === 0)).toBe(true);
    expect(h[19]).toMatchObject({ down: 500, up: 5 });
    expect(get(currentSpeed)).toEqual({ up: 5, down: 500 });
    expect([get(uplink), get(downlink)]).toEqual([10, 20]);
  });

  it('keeps a long history whole', async () => {
    answer('/api/traffic', traffic(1, 1, Array.from({ length: 30 }, (_, i) => sample(i, i))));
    await pollTraffic();
    expect(get(history)).toHaveLength(30);
    expect(get(currentSpeed)).toEqual({ up: 29, down: 29 });
  });

  it('an answer without a count changes nothing; an empty history changes only the counts', async () => {
    answer('/api/traffic', traffic(5, 6, [sample(7, 8)]));
    await pollTraffic();
    const before = get(history);
    answer('/api/traffic', traffic(null, 99, [sample(1, 1)]), { body: { downlink: 1 } });
    await pollTraffic();
    await pollTraffic();
    expect([get(uplink), get(downlink), get(history)]).toEqual([5, 6, before]);
    answer('/api/traffic', traffic(50, 60, []));
    await pollTraffic();
    expect([get(uplink), get(downlink), get(history), get(currentSpeed)]).toEqual([50, 60, before, { up: 8, down: 7 }]);
  });

  it('failures are swallowed', async () => {
    answer('/api/traffic', { body: { error: 'x' }, status: 500 });
    await expect(pollTraffic()).resolves.toBeUndefined();
    expect(get(uplink)).toBeNull();
  });

  it('a late older answer does not overwrite a newer one', async () => {
    const slow = gate();
    answer('/api/traffic', { ...traffic(1, 1), hold: slow.hold }, traffic(2, 2));
    const first = pollTraffic();
    await until(() => count('/api/traffic') === 1);
    await pollTraffic();
    slow.open();
    await first;
    expect(get(uplink)).toBe(2);
  });

  it('a reset drops answers still in flight', async () => {
    const slow = gate();
    answer('/api/traffic', { ...traffic(7, 7, [sample(9, 9)]), hold: slow.hold });
    const late = pollTraffic();
    await until(() => count('/api/traffic') === 1);
    resetTraffic();
    slow.open();
    await late;
    expect([get(uplink), get(currentSpeed)]).toEqual([null, { up: 0, down: 0 }]);
    expect(get(history)).toHaveLength(20);
  });
});

describe('the traffic poll', () => {
  it('resets and polls at once per server, keeps the last values after a disconnect', async () => {
    trafficTiming.intervalMs = 30;
    const poll = createTrafficPoll();
    try {
      for (let i = 0; i < 50; i++) answer('/api/traffic', traffic(100 + i, 100, [sample(1, 1)]));
      poll.follow(true, 'a');
      await until(() => get(uplink) !== null && count('/api/traffic') >= 3);
      poll.follow(true, 'a'); // same server: nothing new
      const seenA = count('/api/traffic');

      uplink.set(12345);
      poll.follow(true, 'b'); // another server: reset at once
      expect(get(uplink)).toBeNull();
      expect(get(history)).toHaveLength(20);
      await until(() => get(uplink) !== null && count('/api/traffic') > seenA + 1);

      poll.follow(false, null);
      const kept = get(uplink);
      const stoppedAt = count('/api/traffic');
      await new Promise((r) => setTimeout(r, 120));
      expect(count('/api/traffic')).toBe(stoppedAt);
      expect(get(uplink)).toBe(kept);
    } finally {
      poll.stop();
      trafficTiming.intervalMs = 1000;
    }
  });

  it('stop ends the ticks and drops the answer in flight', async () => {
    const slow = gate();
    answer('/api/traffic', { ...traffic(3, 3), hold: slow.hold });
    const poll = createTrafficPoll();
    poll.follow(true, 'a');
    await until(() => count('/api/traffic') === 1);
    poll.stop();
    slow.open();
    await new Promise((r) => setTimeout(r, 30));
    expect(get(uplink)).toBeNull();
  });
});

describe('addresses', () => {
  it('fetched once per connected server, cleared on disconnect, refetched on reconnect', async () => {
    const shown: Addresses[] = [];
    const tracker = createAddressTracker((a) => shown.push(a));
    answer('/api/ip', { body: { ipv4: '1.2.3.4', ipv6: '' } }, { body: { ipv6: '::1' } });
    tracker.follow(true, 'a');
    await until(() => shown.length === 2);
    tracker.follow(true, 'a');
    tracker.follow(false, null);
    tracker.follow(true, 'a');
    await until(() => shown.length === 5);
    expect(shown).toEqual([
      { ipv4: '', ipv6: '' },
      { ipv4: '1.2.3.4', ipv6: '' },
      { ipv4: '', ipv6: '' },
      { ipv4: '', ipv6: '' },
      { ipv4: '', ipv6: '::1' },
    ]);
    expect(daemon.requests.filter((r) => r.url === '/api/ip')).toHaveLength(2);
  });

  it('an answer for a server left behind is dropped', async () => {
    const shown: Addresses[] = [];
    const tracker = createAddressTracker((a) => shown.push(a));
    const slow = gate();
    answer('/api/ip', { body: { ipv4: '9.9.9.9' }, hold: slow.hold }, { body: { ipv4: '2.2.2.2' } });
    tracker.follow(true, 'a');
    await until(() => count('/api/ip') === 1);
    tracker.follow(true, 'b');
    await until(() => shown.at(-1)?.ipv4 === '2.2.2.2');
    slow.open();
    await new Promise((r) => setTimeout(r, 30));
    expect(shown.at(-1)).toEqual({ ipv4: '2.2.2.2', ipv6: '' });
    expect(shown.some((a) => a.ipv4 === '9.9.9.9')).toBe(false);
  });
});

describe('loadUserLocation', () => {
  it('retries after a failure, then asks never again', async () => {
    answer('/api/location', { body: { error: 'x' }, status: 503 }, { body: { lat: 48.1, lon: 11.5 } });
    await loadUserLocation();
    expect(get(userLocation)).toBeNull();
    await Promise.all([loadUserLocation(), loadUserLocation()]);
    expect(get(userLocation)).toEqual({ lat: 48.1, lon: 11.5 });
    await loadUserLocation();
    expect(count('/api/location')).toBe(2);
  });

  it('asks again on another daemon host, and drops an answer of the previous host', async () => {
    userLocation.set(null);
    answer('/api/location', { body: { lat: -33.87, lon: 151.21 } });
    await loadUserLocation();
    expect(get(userLocation)).toEqual({ lat: -33.87, lon: 151.21 });

    const late = gate();
    const other = await startDaemon((req, res: ServerResponse) => json(res, 200, { lat: 52.52, lon: 13.4 }));
    try {
      // A slow answer of the first host, then the switch to the other one.
      answer('/api/location', { body: { lat: 1, lon: 1 }, hold: late.hold });
      userLocation.set(null);
      const slow = loadUserLocation();
      connectionState.set({ status: 'connected', host: other.host, username: null, password: null, isRemote: true });
      await loadUserLocation();
      expect(get(userLocation)).toEqual({ lat: 52.52, lon: 13.4 });
      late.open();
      await slow;
      expect(get(userLocation)).toEqual({ lat: 52.52, lon: 13.4 });

      // Back on the first host: its own location again, not the other's.
      connectionState.set({ status: 'connected', host: daemon.host, username: null, password: null, isRemote: false });
      answer('/api/location', { body: { lat: -33.87, lon: 151.21 } });
      await loadUserLocation();
      expect(get(userLocation)).toEqual({ lat: -33.87, lon: 151.21 });
    } finally {
      connectionState.set({ status: 'connected', host: daemon.host, username: null, password: null, isRemote: false });
      await other.close();
    }
  });
});
