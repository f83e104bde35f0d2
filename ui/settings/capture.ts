// Switching the capture mode. A switch to or from TPROXY may take the
// daemon's connection down for longer than the call's timeout; when the call
// times out, the status is read until it shows the switch done (or the
// reads run out), and the switch counts as done when it does.

import { apiTiming, DaemonTransportError, getStatus, setCapture, type CaptureTarget } from '../core/daemon/api';
import type { DaemonAck, DaemonStatus } from '../core/daemon/types';

/** Status reads after a timed-out switch. */
export const CAPTURE_READS = 15;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const tproxyInUse = (s: DaemonStatus) => Boolean(s.tun_enabled) && s.capture_mode === 'tproxy';

export function shouldVerifyCapture(before: DaemonStatus | null, target: CaptureTarget): boolean {
  if (before === null || before.connected !== true) return false;
  return target === 'tproxy' || tproxyInUse(before);
}

export function captureChangeConfirmed(before: DaemonStatus, after: DaemonStatus, target: CaptureTarget): boolean {
  if (before.connected !== true || after.connected !== true) return false;
  if (target === 'tproxy') {
    if (after.tun_enabled && after.capture_mode === 'tproxy' && after.capture_pref === 'tproxy') return true;
    const fellBack =
      Boolean(after.tun_enabled) &&
      after.capture_mode === 'tun' &&
      after.capture_pref === 'tun' &&
      after.capture_downgraded === true;
    const changed =
      before.tun_enabled !== after.tun_enabled ||
      before.capture_mode !== after.capture_mode ||
      before.capture_pref !== after.capture_pref ||
      before.capture_downgraded !== after.capture_downgraded ||
      (typeof before.state_revision === 'number' &&
        typeof after.state_revision === 'number' &&
        after.state_revision > before.state_revision);
    return fellBack && changed;
  }
  if (target === 'tun') {
    return tproxyInUse(before) && Boolean(after.tun_enabled) && after.capture_mode === 'tun' && after.capture_pref === 'tun';
  }
  return tproxyInUse(before) && !after.tun_enabled && after.capture_mode === 'tun';
}

export async function verifyCaptureChange(before: DaemonStatus, target: CaptureTarget): Promise<boolean> {
  for (let i = 0; i < CAPTURE_READS; i++) {
    if (i > 0) await sleep(apiTiming.recoveryGap);
    let after: DaemonStatus;
    try {
      after = await getStatus(apiTiming.statusRead);
    } catch {
      continue;
    }
    if (captureChangeConfirmed(before, after, target)) return true;
    if (after.connected !== true) return false;
  }
  return false;
}

/** Switches the capture mode; a timed-out switch that the status confirms succeeds. */
export async function switchCapture(mode: CaptureTarget): Promise<DaemonAck> {
  let before: DaemonStatus | null = null;
  try {
    before = await getStatus(apiTiming.statusRead);
  } catch {
    before = null;
  }
  try {
    return await setCapture(mode);
  } catch (e) {
    if (!(e instanceof DaemonTransportError) || !e.timedOut || !shouldVerifyCapture(before, mode)) throw e;
    if (before !== null && (await verifyCaptureChange(before, mode))) return { message: 'Capture mode applied' };
    throw e;
  }
}
