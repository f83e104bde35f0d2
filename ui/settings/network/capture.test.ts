import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { apiTiming } from '../../core/daemon/api';
import { connectionState } from '../../core/daemon/connection';
import { json, startDaemon, type FakeDaemon } from '../../core/daemon/testkit';
import { setCapture } from './capture';
import { captureTiming } from './captureRules';

let daemon: FakeDaemon;
const defaults = { api: { ...apiTiming }, capture: { ...captureTiming } };

beforeAll(async () => {
  daemon = await startDaemon((_req, res) => json(res, 200, {}));
});
afterAll(() => daemon.close());
beforeEach(() => {
  Object.assign(apiTiming, defaults.api, { change: 150 });
  Object.assign(captureTiming, defaults.capture, { verifyGapMs: 5 });
  daemon.requests.length = 0;
  connectionState.set({ status: 'connected', host: daemon.host, username: null, password: null, isRemote: false });
});

async function failure(p: Promise<unknown>): Promise<unknown> {
  try {
    await p;
  } catch (e) {
    return e;
  }
  throw new Error('call succeeded');
}

describe('setCapture against a daemon', () => {
  it('confirms a timed-out switch to TPROXY through the status', async () => {
    const before = { connected: true, tun_enabled: true, capture_mode: 'tun', capture_pref: 'tun' };
    const after = { connected: true, tun_enabled: true, capture_mode: 'tproxy', capture_pref: 'tproxy' };
    let reads = 0;
    daemon.handle = (req, res) => {
      if (req.url === '/api/capture') return;
      json(res, 200, reads++ < 2 ? before : after);
    };
    await expect(setCapture('tproxy')).resolves.toEqual({ message: 'Capture mode applied' });
    // One read before the change, two after it (a timed-out request may be logged late).
    expect(daemon.requests.filter((r) => r.url === '/api/status')).toHaveLength(3);
    const posts = daemon.requests.filter((r) => r.method === 'POST');
    expect(posts.map((r) => [r.url, JSON.parse(r.body)])).toEqual([['/api/capture', { mode: 'tproxy' }]]);
  });

  it('a timed-out switch between TUN and proxy-only is an error', async () => {
    daemon.handle = (req, res) => {
      if (req.url === '/api/capture') return;
      json(res, 200, { connected: true, tun_enabled: true, capture_mode: 'tun', capture_pref: 'tun' });
    };
    expect(await failure(setCapture('proxy_only'))).toMatchObject({ timedOut: true, message: 'Daemon unreachable' });
    expect(daemon.requests.map((r) => r.url)).toEqual(['/api/status', '/api/capture']);
  });
});
