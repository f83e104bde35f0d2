import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { apiTiming } from '../core/daemon/api';
import { connectionState } from '../core/daemon/connection';
import { json, startDaemon, type FakeDaemon } from '../core/daemon/testkit';
import { switchCapture } from './capture';

let daemon: FakeDaemon;
const defaults = { ...apiTiming };

async function failure(p: Promise<unknown>): Promise<unknown> {
  try {
    await p;
  } catch (e) {
    return e;
  }
  throw new Error('call succeeded');
}

beforeAll(async () => {
  daemon = await startDaemon((_req, res) => json(res, 200, {}));
});
afterAll(() => daemon.close());
beforeEach(() => {
  Object.assign(apiTiming, defaults);
  daemon.requests.length = 0;
  connectionState.set({ status: 'connected', host: daemon.host, username: null, password: null, isRemote: false });
});

describe('switchCapture', () => {
  beforeEach(() => {
    apiTiming.change = 60;
    apiTiming.recoveryGap = 5;
  });

  it('confirms a timed-out switch to TPROXY through the status', async () => {
    const before = { connected: true, tun_enabled: true, capture_mode: 'tun', capture_pref: 'tun' };
    const after = { connected: true, tun_enabled: true, capture_mode: 'tproxy', capture_pref: 'tproxy' };
    let reads = 0;
    daemon.handle = (req, res) => {
      if (req.url === '/api/capture') return;
      json(res, 200, reads++ < 2 ? before : after);
    };
    await expect(switchCapture('tproxy')).resolves.toEqual({ message: 'Capture mode applied' });
  });

  it('a timed-out switch between TUN and proxy-only is an error', async () => {
    daemon.handle = (req, res) => {
      if (req.url === '/api/capture') return;
      json(res, 200, { connected: true, tun_enabled: true, capture_mode: 'tun', capture_pref: 'tun' });
    };
    expect(await failure(switchCapture('proxy_only'))).toMatchObject({ timedOut: true });
    expect(daemon.requests.map((r) => r.url)).toEqual(['/api/status', '/api/capture']);
  });
});

