// Changing the capture mode. The change may cut the connection to the daemon
// or outlast its timeout while the daemon rebuilds its capture; a timed-out
// change that involves TPROXY while a session is up is then verified through
// the daemon's status before it is reported as failed.

import {
  captureTiming,
  shouldVerifyCapture,
  verificationStep,
  type CaptureStatus,
  type CaptureTarget,
} from './captureRules';

export interface CaptureCalls {
  /** GET /api/status with the short status-read timeout. */
  readStatus: () => Promise<CaptureStatus>;
  /** POST /api/capture {mode} with the change's long timeout. */
  postCapture: (mode: CaptureTarget) => Promise<unknown>;
  /** Whether a failure of postCapture is a transport timeout. */
  timedOut: (error: unknown) => boolean;
  sleep: (ms: number) => Promise<void>;
}

export const CAPTURE_APPLIED = 'Capture mode applied';

/** Reads the status until it confirms the change, the session drops, or the reads run out. */
export async function verifyCaptureChange(calls: CaptureCalls, before: CaptureStatus, target: CaptureTarget): Promise<boolean> {
  for (let i = 0; i < captureTiming.verifyReads; i++) {
    if (i > 0) await calls.sleep(captureTiming.verifyGapMs);
    let after: CaptureStatus;
    try {
      after = await calls.readStatus();
    } catch {
      continue;
    }
    const step = verificationStep(before, after, target);
    if (step === 'confirmed') return true;
    if (step === 'dropped') return false;
  }
  return false;
}

/**
 * Asks the daemon for `target`. Answers the daemon's answer, or
 * `{message: "Capture mode applied"}` when a timed-out change was confirmed
 * through the status; throws the change's error otherwise.
 */
export async function changeCapture(calls: CaptureCalls, target: CaptureTarget): Promise<unknown> {
  let before: CaptureStatus | null = null;
  try {
    before = await calls.readStatus();
  } catch {
    before = null;
  }
  try {
    return await calls.postCapture(target);
  } catch (e) {
    if (!calls.timedOut(e) || before === null || !shouldVerifyCapture(before, target)) throw e;
    if (await verifyCaptureChange(calls, before, target)) return { message: CAPTURE_APPLIED };
    throw e;
  }
}
