// The one unread number behind the tray's dot and the launcher badge, and the
// badge itself, sent to the native side only when the number changes.

import { setUnreadBadge as invokeSetUnreadBadge } from '../platform/native';
import type { SupportStatus } from './types';

const count = (n: unknown): number => (typeof n === 'number' && Number.isFinite(n) && n > 0 ? Math.floor(n) : 0);

/** Unread messages and announcements, counted only while the chat is available. */
export function unreadCount(status: Partial<SupportStatus> | null | undefined): number {
  if (!status || status.chat_available !== true) return 0;
  return count(status.unread) + count(status.announcements_unread);
}

export type BadgeCommand = (count: number) => Promise<void>;

/**
 * The badge calls, one after another. The first count is always sent (a
 * badge left by an earlier run is cleared); a count that failed is sent
 * again by the next call.
 */
export class UnreadBadge {
  private accepted: number | null = null;
  private chain: Promise<void> = Promise.resolve();

  constructor(private readonly command: BadgeCommand = invokeSetUnreadBadge) {}

  set(n: number): Promise<void> {
    this.chain = this.chain.then(async () => {
      if (n === this.accepted) return;
      try {
        await this.command(n);
        this.accepted = n;
      } catch (e) {
        console.warn('Unread badge update failed:', e);
      }
    });
    return this.chain;
  }
}

const badge = new UnreadBadge();

export function setUnreadBadge(n: number): Promise<void> {
  return badge.set(n);
}
