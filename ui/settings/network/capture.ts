// The capture change against the daemon in use: status reads with the short
// status timeout, the change with its long one.

import { DaemonTransportError, apiTiming, getStatus, postCapture } from '../../core/daemon/api';
import { changeCapture, type CaptureCalls } from './captureChange';
import type { CaptureTarget } from './captureRules';

const daemonCalls: CaptureCalls = {
  readStatus: () => getStatus(apiTiming.statusRead),
  postCapture,
  timedOut: (e) => e instanceof DaemonTransportError && e.timedOut,
  sleep: (ms) => new Promise<void>((resolve) => setTimeout(resolve, ms)),
};

/** Asks the daemon for capture mode `target` (see changeCapture). */
export const setCapture = (target: CaptureTarget): Promise<unknown> => changeCapture(daemonCalls, target);
