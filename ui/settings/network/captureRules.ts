// Which capture mode the daemon is in, which modes it offers, and when a
// capture change whose request timed out may be taken as done: the rules
// read the daemon's status before and after the change and never guess.

export type CaptureTarget = 'tproxy' | 'tun' | 'proxy_only';

/** The status fields the capture rules read. */
export interface CaptureStatus {
  connected?: boolean;
  tun_enabled?: boolean;
  capture_mode?: string;
  capture_pref?: string;
  capture_downgraded?: boolean;
  tproxy_available?: boolean;
  state_revision?: number;
}

/** Verification of a timed-out change through the status. */
export const captureTiming = {
  verifyReads: 15,
  /** Between two reads (none before the first). */
  verifyGapMs: 1_000,
};

/** The mode the settings show: proxy only while nothing is captured, else the path the user asked for. */
export function currentCaptureMode(status: CaptureStatus | null | undefined): CaptureTarget {
  if (!status || !status.tun_enabled) return 'proxy_only';
  return status.capture_pref === 'tproxy' ? 'tproxy' : 'tun';
}

export interface CaptureOption {
  value: CaptureTarget;
  label: string;
}

/** The modes to choose from, TPROXY only where the machine supports it. */
export function captureOptions(status: CaptureStatus | null | undefined, proxyOnlyLabel: string): CaptureOption[] {
  const options: CaptureOption[] = [];
  if (status?.tproxy_available === true) options.push({ value: 'tproxy', label: 'TPROXY' });
  options.push({ value: 'tun', label: 'TUN' }, { value: 'proxy_only', label: proxyOnlyLabel });
  return options;
}

/** The label of a mode as the choice shows it. */
export function captureLabel(mode: CaptureTarget, proxyOnlyLabel: string): string {
  return mode === 'tproxy' ? 'TPROXY' : mode === 'tun' ? 'TUN' : proxyOnlyLabel;
}

const tproxyInUse = (s: CaptureStatus): boolean => s.tun_enabled === true && s.capture_mode === 'tproxy';

/**
 * Whether a timed-out change may be verified through the status: only while
 * a session is up and the change involves TPROXY. Changes between TUN and
 * proxy only are never verified; their timeouts are errors.
 */
export function shouldVerifyCapture(before: CaptureStatus | null | undefined, target: CaptureTarget): boolean {
  if (!before || before.connected !== true) return false;
  return target === 'tproxy' || tproxyInUse(before);
}

/** Whether the status after a change shows that change done (or, for TPROXY, the daemon's fallback to TUN). */
export function captureChangeConfirmed(before: CaptureStatus, after: CaptureStatus, target: CaptureTarget): boolean {
  if (before.connected !== true || after.connected !== true) return false;
  if (target === 'tproxy') {
    if (after.tun_enabled === true && after.capture_mode === 'tproxy' && after.capture_pref === 'tproxy') return true;
    const fellBack =
      after.tun_enabled === true &&
      after.capture_mode === 'tun' &&
      after.capture_pref === 'tun' &&
      after.capture_downgraded === true;
    if (!fellBack) return false;
    const revisionGrew =
      typeof before.state_revision === 'number' &&
      typeof after.state_revision === 'number' &&
      after.state_revision > before.state_revision;
    return (
      before.tun_enabled !== after.tun_enabled ||
      before.capture_mode !== after.capture_mode ||
      before.capture_pref !== after.capture_pref ||
      before.capture_downgraded !== after.capture_downgraded ||
      revisionGrew
    );
  }
  if (!tproxyInUse(before)) return false;
  if (target === 'tun') {
    return after.tun_enabled === true && after.capture_mode === 'tun' && after.capture_pref === 'tun';
  }
  return after.tun_enabled === false && after.capture_mode === 'tun';
}

export type VerifyStep = 'confirmed' | 'dropped' | 'again';

/** What one verification read means: done, the session dropped (stop at once), or read again. */
export function verificationStep(before: CaptureStatus, after: CaptureStatus, target: CaptureTarget): VerifyStep {
  if (captureChangeConfirmed(before, after, target)) return 'confirmed';
  if (after.connected !== true) return 'dropped';
  return 'again';
}
