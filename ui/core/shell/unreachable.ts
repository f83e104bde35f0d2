// Rules of the "can't reach the service" screen that do not need the page.

import { usableAddress } from '../daemon/address';
import { connectToDaemon, type ConnectResult, type ConnectionStatus } from '../daemon/connection';
import type { Translate } from './model';

export type ReachMode = 'local' | 'remote';

/** Pacing of the automatic retry of the local daemon; tests shorten it. */
export const unreachableTiming = { retryMs: 5_000 };

export interface AutoProbeContext {
  /** The screen is still on display. */
  shown: boolean;
  mode: ReachMode;
  /** A connect the user started is running. */
  busy: boolean;
  connection: ConnectionStatus;
}

/**
 * Whether a successful automatic probe of the local daemon may make it the
 * connection. By the time the answer comes the user may have connected
 * elsewhere, started a connect, or moved to the remote tab: then the answer
 * is dropped.
 */
export function autoProbeMayConnect(ctx: AutoProbeContext): boolean {
  return ctx.shown && ctx.mode === 'local' && !ctx.busy && ctx.connection === 'unreachable';
}

/** The error line for a failed remote connect. */
export function connectErrorText(result: ConnectResult, host: string, tr: Translate): string {
  switch (result.reason) {
    case 'not-qeld':
      return tr('remote.errNotQeld', { host });
    case 'locked':
      return tr('remote.errLocked');
    case 'auth':
      return result.identity?.platform === 'openwrt' ? tr('remote.errAuthOpenwrt') : tr('remote.errAuth');
    default:
      return tr('remote.errUnreachable', { host });
  }
}

/**
 * Connects to the daemon at the address the user typed, with the login
 * typed beside it (blank fields are none). The text to show when that
 * failed, or '' once connected.
 */
export async function connectTyped(address: string, username: string, password: string, tr: Translate): Promise<string> {
  const host = usableAddress(address);
  if (host === null) return tr('conn.errNoAddress');
  const user = username.trim();
  let result: ConnectResult;
  try {
    result = await connectToDaemon(host, user === '' ? null : user, password === '' ? null : password);
  } catch {
    result = { ok: false, reason: 'unreachable', identity: null };
  }
  return result.ok ? '' : connectErrorText(result, host, tr);
}
