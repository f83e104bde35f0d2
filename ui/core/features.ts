// Operations and stores that feature modules provide to the shell. Each one
// here is a stand-in until its feature exists: it does nothing and reports
// nothing, so the shell runs the same way with or without the feature.

import { writable, type Writable } from 'svelte/store';
import type { TrayIcon } from '../platform/tray';

// ---- support ---------------------------------------------------------------------

export interface SupportStatus {
  chat_available?: boolean;
  unread?: number | null;
  announcements_unread?: number | null;
  [key: string]: unknown;
}

export interface SupportState {
  status: SupportStatus | null;
  [key: string]: unknown;
}

export const supportState: Writable<SupportState> = writable({ status: null });

export async function refreshSupport(): Promise<void> {}

const nonNegative = (n: unknown): number => (typeof n === 'number' && Number.isFinite(n) && n > 0 ? Math.floor(n) : 0);

/** Unread messages and announcements, counted only while the chat is available. */
export function unreadCount(status: SupportStatus | null | undefined): number {
  if (!status || status.chat_available !== true) return 0;
  return nonNegative(status.unread) + nonNegative(status.announcements_unread);
}

// ---- launcher badge and tray icon ---------------------------------------------------

export function setUnreadBadge(_count: number): Promise<void> {
  return Promise.resolve();
}

export async function setTrayIcon(_tray: TrayIcon, _connected: boolean, _unread: boolean): Promise<void> {}

/** Whether the tray shows the icon for this state; with no icon of our own, it always does. */
export function trayIconMatches(_connected: boolean, _unread: boolean): boolean {
  return true;
}

// ---- desktop updates ----------------------------------------------------------------

export function startDailyUpdateCheck(): void {}
export function stopDailyUpdateCheck(): void {}

// ---- logs ------------------------------------------------------------------------------

export const autoRefresh: Writable<boolean> = writable(true);
export async function refreshLogs(): Promise<void> {}
export function startLogRefresh(): void {}
export function stopLogRefresh(): void {}

// ---- home and rules -------------------------------------------------------------------

export { loadUserLocation } from './home/traffic';
export { loadRulesPage } from './rules';
