import { describe, expect, it } from 'vitest';
import { changeCapture, type CaptureCalls } from './captureChange';
import type { CaptureStatus, CaptureTarget } from './captureRules';

const tun: CaptureStatus = { connected: true, tun_enabled: true, capture_mode: 'tun', capture_pref: 'tun', capture_downgraded: false, state_revision: 5 };
const tproxy: CaptureStatus = { ...tun, capture_mode: 'tproxy', capture_pref: 'tproxy', state_revision: 6 };

class Timeout extends Error {}

/** Status reads answer from `reads` in turn (an Error is thrown); the change fails with `change`. */
function daemon(reads: (CaptureStatus | Error)[], change: unknown = new Timeout('Daemon unreachable')) {
  // change null: the daemon answers.
  const log: string[] = [];
  const calls: CaptureCalls = {
    readStatus: async () => {
      log.push('read');
      const next = reads.length > 1 ? reads.shift()! : reads[0]!;
      if (next instanceof Error) throw next;
      return next;
    },
    postCapture: async (mode: CaptureTarget) => {
      log.push(`post ${mode}`);
      if (change !== null) throw change;
      return { mode };
    },
    timedOut: (e) => e instanceof Timeout,
    sleep: async (ms) => {
      log.push(`sleep ${ms}`);
    },
  };
  return { calls, log };
}

describe('changing the capture mode', () => {
  it('answers the daemon when the change succeeds', async () => {
    const { calls, log } = daemon([tun], null);
    await expect(changeCapture(calls, 'tproxy')).resolves.toEqual({ mode: 'tproxy' });
    expect(log).toEqual(['read', 'post tproxy']);
  });

  it('confirms a timed-out change on the second read, without a wait before the first', async () => {
    const { calls, log } = daemon([tun, tun, tproxy]);
    await expect(changeCapture(calls, 'tproxy')).resolves.toEqual({ message: 'Capture mode applied' });
    expect(log).toEqual(['read', 'post tproxy', 'read', 'sleep 1000', 'read']);
  });

  it('reads fifteen times, one second apart, skipping failed reads, then gives the timeout', async () => {
    const timeout = new Timeout('Daemon unreachable');
    const { calls, log } = daemon([tun, new Error('read failed'), tun], timeout);
    await expect(changeCapture(calls, 'tproxy')).rejects.toBe(timeout);
    expect(log.filter((l) => l === 'read')).toHaveLength(16);
    expect(log.filter((l) => l.startsWith('sleep'))).toEqual(Array(14).fill('sleep 1000'));
  });

  it('stops at once when a read shows the session dropped', async () => {
    const { calls, log } = daemon([tun, { ...tun, connected: false }]);
    await expect(changeCapture(calls, 'tproxy')).rejects.toBeInstanceOf(Timeout);
    expect(log).toEqual(['read', 'post tproxy', 'read']);
  });

  it.each<[string, (CaptureStatus | Error)[], CaptureTarget, unknown]>([
    ['a refusal', [tun], 'tproxy', new Error('TPROXY is not available on this system')],
    ['a timeout between TUN and proxy only', [tun], 'proxy_only', new Timeout('Daemon unreachable')],
    ['a timeout while disconnected', [{ ...tun, connected: false }], 'tproxy', new Timeout('Daemon unreachable')],
    ['a timeout without a status before', [new Error('no status')], 'tproxy', new Timeout('Daemon unreachable')],
  ])('rethrows %s without verifying', async (_name, reads, target, error) => {
    const { calls, log } = daemon(reads, error);
    await expect(changeCapture(calls, target)).rejects.toBe(error);
    expect(log).toEqual(['read', `post ${target}`]);
  });
});
