// Sending a repair report to support: the daemon posts its logs marked as a
// driver-repair report, if support can take them now.

import { failureText } from './client';
import type { RepairSupportLink } from './supportLink';

export type SendOutcome = { kind: 'sent' } | { kind: 'error'; text: string } | { kind: 'stale' };

export interface SendTexts {
  /** Support cannot be reached by chat. */
  unavailable: string;
  /** Logs were shared a short while ago. */
  alreadyShared: string;
}

/**
 * `current` is false once the window talks to another daemon or the report
 * belongs to another attempt: the outcome is then "stale" and shows nothing.
 */
export async function sendRepairReport(
  link: RepairSupportLink | null,
  current: () => boolean,
  texts: SendTexts,
): Promise<SendOutcome> {
  try {
    if (!link) throw new Error(texts.unavailable);
    const status = await link.refresh();
    if (!current()) return { kind: 'stale' };
    if (!status?.chat_available) throw new Error(texts.unavailable);
    if (status.logs_available_at) throw new Error(texts.alreadyShared);
    const message = await link.sendDriverRepairLogs();
    if (!current()) return { kind: 'stale' };
    if (message) return { kind: 'sent' };
    return { kind: 'error', text: link.lastError() || texts.alreadyShared };
  } catch (e) {
    if (!current()) return { kind: 'stale' };
    return { kind: 'error', text: failureText(e) };
  }
}
