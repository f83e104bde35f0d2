// The ad-blocking tiers and the status line of the active blocklist.

import type { KeyArg, Translator } from '../../i18n';
import type { AdBlockingState } from '../../core/daemon/types';

/** The tiers the daemon prepares, in the order it is asked to. */
export const AD_BLOCKING_TIERS = ['light', 'normal', 'pro'] as const;

export interface AdBlockingOption {
  tier: 'off' | (typeof AD_BLOCKING_TIERS)[number];
  name: KeyArg;
  hint: KeyArg;
}

/** The four choices, in the order they show. */
export const AD_BLOCKING_OPTIONS: readonly AdBlockingOption[] = Object.freeze([
  { tier: 'off', name: 'adBlocking.off', hint: 'adBlocking.offHint' },
  { tier: 'light', name: 'adBlocking.light', hint: 'adBlocking.lightHint' },
  { tier: 'normal', name: 'adBlocking.normal', hint: 'adBlocking.normalHint' },
  { tier: 'pro', name: 'adBlocking.pro', hint: 'adBlocking.proHint' },
]);

/** When the list was fetched, as a local date and time in the web view's own locale. */
export function fetchedAt(seconds: unknown): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return '';
  return new Date(seconds * 1000).toLocaleString();
}

/** "121877 domains · Updated …" for an active list; empty while blocking is off. */
export function adBlockingStatus(t: Translator, state: AdBlockingState | null | undefined): string {
  if (!state || state.preset === 'off') return '';
  const n = typeof state.domains === 'number' && Number.isFinite(state.domains) ? state.domains : 0;
  return t('adBlocking.status', { n, date: fetchedAt(state.fetched_at) });
}
