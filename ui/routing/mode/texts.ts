// The routing modes and what the routing-mode section writes about them and
// about each Rocket config. Names, keys and counts come from the daemon and
// stay plain text.

import type { KeyArg, Translator } from '../../i18n';
import { DAEMON_TEXT_LIMIT, cutText } from '../../core/daemon/texts';
import type { RocketConfig } from '../../core/daemon/types';

export type RoutingModeId = 'full_tunnel' | 'exclude_local_china' | 'ai_routing' | 'rocket_config';

export interface RoutingModeEntry {
  id: RoutingModeId;
  name: KeyArg;
  hint: KeyArg;
}

/** The four modes, in the order their cards show. */
export const ROUTING_MODES: readonly RoutingModeEntry[] = Object.freeze([
  { id: 'full_tunnel', name: 'mode.full', hint: 'mode.fullHint' },
  { id: 'exclude_local_china', name: 'mode.china', hint: 'mode.chinaHint' },
  { id: 'ai_routing', name: 'mode.ai', hint: 'mode.aiHint' },
  { id: 'rocket_config', name: 'mode.rocket', hint: 'mode.rocketHint' },
]);

/** The name key of a mode; an unknown mode reads as the full tunnel. */
export function modeNameKey(mode: string): KeyArg {
  return ROUTING_MODES.find((m) => m.id === mode)?.name ?? 'mode.full';
}

/** The note while capture is off (Proxy Only): the kept mode in parentheses unless it is the full tunnel. */
export function suspendedNote(t: Translator, mode: string): string {
  const note = t('mode.suspended');
  return mode === 'full_tunnel' ? note : `${note} (${t(modeNameKey(mode))})`;
}

const count = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);

/** "15 rules (10 via VPN, 5 direct, 0 blocked), including 2 referenced rule list(s)". */
export function countsLine(t: Translator, c: RocketConfig): string {
  const tunnel = count(c.tunnel_rules);
  const direct = count(c.direct_rules);
  const reject = count(c.reject_rules);
  let line = t('rocket.counts', { total: tunnel + direct + reject, tunnel, direct, reject });
  if (count(c.rule_sets) > 0) line += t('rocket.fromSets', { n: count(c.rule_sets) });
  return line;
}

export function fallbackLine(t: Translator, c: RocketConfig): string {
  if (c.fallback === 'direct') return t('rocket.fallbackDirect');
  if (c.fallback === 'reject') return t('rocket.fallbackReject');
  return t('rocket.fallbackTunnel');
}

/** "Not applied here: URL-REGEX ×12, PROCESS-NAME ×3", in the daemon's order; empty when nothing was skipped. */
export function notAppliedLine(t: Translator, c: RocketConfig): string {
  const ignored = c.ignored;
  if (ignored === null || typeof ignored !== 'object' || Array.isArray(ignored)) return '';
  const entries = Object.entries(ignored);
  if (entries.length === 0) return '';
  // Each kind as the daemon names it (held at the usual length), the whole list at four times that.
  const list = entries.map(([key, n]) => `${cutText(key)} ×${String(n)}`).join(', ');
  return t('rocket.notApplied', { list: cutText(list, 4 * DAEMON_TEXT_LIMIT) });
}

export interface ConfigWarning {
  kind: 'incomplete' | 'notApplied' | 'unparsable';
  text: string;
}

/** The lines under a config's counts: failed downloads, what was not applied, unreadable lines. */
export function configWarnings(t: Translator, c: RocketConfig): ConfigWarning[] {
  const out: ConfigWarning[] = [];
  const failed = Array.isArray(c.rule_sets_failed) ? c.rule_sets_failed.length : 0;
  if (failed > 0) out.push({ kind: 'incomplete', text: t('rocket.incomplete', { n: failed }) });
  const skipped = notAppliedLine(t, c);
  if (skipped !== '') out.push({ kind: 'notApplied', text: skipped });
  if (count(c.unparsable) > 0) out.push({ kind: 'unparsable', text: t('rocket.unparsable', { n: count(c.unparsable) }) });
  return out;
}

/** The config's name as the daemon gives it; nothing when it gives none. */
export const configName = (c: RocketConfig): string => (typeof c.name === 'string' ? cutText(c.name) : '');

/** One key per config: its id, numbered when the daemon repeats one. */
export function configKeys(list: readonly RocketConfig[]): string[] {
  const seen = new Map<string, number>();
  return list.map((c) => {
    const base = String(c.id);
    const n = seen.get(base) ?? 0;
    seen.set(base, n + 1);
    return n === 0 ? base : `${base}\u0000${n}`;
  });
}
