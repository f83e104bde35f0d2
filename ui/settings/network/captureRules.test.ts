import { describe, expect, it } from 'vitest';
import {
  captureChangeConfirmed,
  captureOptions,
  currentCaptureMode,
  shouldVerifyCapture,
  verificationStep,
  type CaptureStatus,
  type CaptureTarget,
} from './captureRules';

const tun: CaptureStatus = { connected: true, tun_enabled: true, capture_mode: 'tun', capture_pref: 'tun', capture_downgraded: false, state_revision: 10 };
const tproxy: CaptureStatus = { ...tun, capture_mode: 'tproxy', capture_pref: 'tproxy' };
const proxyOnly: CaptureStatus = { ...tun, tun_enabled: false };
const fallback: CaptureStatus = { ...tun, capture_downgraded: true, state_revision: 11 };
const off = (s: CaptureStatus): CaptureStatus => ({ ...s, connected: false });

describe('the mode shown and offered', () => {
  it.each<[string, CaptureStatus | null, CaptureTarget]>([
    ['TUN', tun, 'tun'],
    ['TPROXY asked for', tproxy, 'tproxy'],
    ['TPROXY asked for but nothing captured', { ...tproxy, tun_enabled: false }, 'proxy_only'],
    ['preference TPROXY while the daemon runs TUN', { ...tun, capture_pref: 'tproxy' }, 'tproxy'],
    ['no status yet', null, 'proxy_only'],
  ])('%s', (_name, status, mode) => {
    expect(currentCaptureMode(status)).toBe(mode);
  });

  it('offers TPROXY only where the machine has it', () => {
    expect(captureOptions({ tproxy_available: false }, 'Proxy Only').map((o) => o.value)).toEqual(['tun', 'proxy_only']);
    expect(captureOptions({ tproxy_available: true }, 'Proxy Only')).toEqual([
      { value: 'tproxy', label: 'TPROXY' },
      { value: 'tun', label: 'TUN' },
      { value: 'proxy_only', label: 'Proxy Only' },
    ]);
    expect(captureOptions(null, 'P').map((o) => o.value)).toEqual(['tun', 'proxy_only']);
  });
});

describe('whether a timed-out change is verified', () => {
  it.each<[string, CaptureStatus | null, CaptureTarget, boolean]>([
    ['no status before', null, 'tproxy', false],
    ['disconnected, to TPROXY', off(tun), 'tproxy', false],
    ['connected TUN, to TPROXY', tun, 'tproxy', true],
    ['connected TPROXY, to TUN', tproxy, 'tun', true],
    ['connected TPROXY, to proxy only', tproxy, 'proxy_only', true],
    ['connected TUN, to proxy only', tun, 'proxy_only', false],
    ['connected proxy only, to TUN', proxyOnly, 'tun', false],
    ['proxy only with a TPROXY mode left in the status, to TUN', { ...proxyOnly, capture_mode: 'tproxy' }, 'tun', false],
  ])('%s', (_name, before, target, verify) => {
    expect(shouldVerifyCapture(before, target)).toBe(verify);
  });
});

describe('whether the status after confirms the change', () => {
  it.each<[string, CaptureStatus, CaptureStatus, CaptureTarget, boolean]>([
    ['TUN to TPROXY in use', tun, tproxy, 'tproxy', true],
    ['TUN to TPROXY, status still TUN', tun, { ...tun, state_revision: 12 }, 'tproxy', false],
    ['TUN to TPROXY, fallback shown', tun, fallback, 'tproxy', true],
    ['fallback already shown before, nothing changed', fallback, fallback, 'tproxy', false],
    ['fallback already shown before, revision grew', fallback, { ...fallback, state_revision: 12 }, 'tproxy', true],
    ['fallback with the same revision but another flag changed', { ...fallback, capture_downgraded: false }, fallback, 'tproxy', true],
    ['fallback flag not exactly true', tun, { ...fallback, capture_downgraded: 1 as unknown as boolean }, 'tproxy', false],
    ['revision missing on one side', { ...fallback, state_revision: undefined }, { ...fallback, state_revision: 99 }, 'tproxy', false],
    ['after dropped the session', tun, off(tproxy), 'tproxy', false],
    ['before not connected', off(tun), tproxy, 'tproxy', false],
    ['TPROXY to TUN', tproxy, tun, 'tun', true],
    ['TPROXY to TUN, preference still TPROXY', tproxy, { ...tun, capture_pref: 'tproxy' }, 'tun', false],
    ['TUN to TUN says nothing', tun, tun, 'tun', false],
    ['TPROXY to proxy only', tproxy, { ...proxyOnly, capture_mode: 'tun' }, 'proxy_only', true],
    ['TPROXY to proxy only, still captured', tproxy, tun, 'proxy_only', false],
    ['TPROXY to proxy only, mode reported as TPROXY', tproxy, { ...proxyOnly, capture_mode: 'tproxy' }, 'proxy_only', false],
    ['TUN to proxy only is never confirmed', tun, proxyOnly, 'proxy_only', false],
  ])('%s', (_name, before, after, target, confirmed) => {
    expect(captureChangeConfirmed(before, after, target)).toBe(confirmed);
  });

  it('stops at once on a dropped session and reads again otherwise', () => {
    expect(verificationStep(tun, tproxy, 'tproxy')).toBe('confirmed');
    expect(verificationStep(tun, off(tun), 'tproxy')).toBe('dropped');
    expect(verificationStep(tun, tun, 'tproxy')).toBe('again');
  });
});
