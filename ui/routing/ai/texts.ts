// What the AI routing pane builds from the daemon's answers: the metrics
// line, byte counts, the activity rows (one per site) with their
// explanations, the filters and the keys of the learned list. Every value
// from the daemon ends up as plain text.

import type { Translator } from '../../i18n';
import { cutText } from '../../core/daemon/texts';
import type { AiActivityEntry, AiMetrics, LearnedRoute } from '../../core/daemon/types';

/** Rows of the activity list at most; also where the walk through the answer stops. */
export const ACTIVITY_ROWS = 50;
/** Rows of the learned list at most. */
export const LEARNED_ROWS = 100;

const count = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

const UNITS = ['KB', 'MB', 'GB', 'TB'];

/** 512 B, 1.5 KB, 10 KB, 1024 TB: one decimal below 10, none from 10 up. */
export function formatBytes(bytes: unknown): string {
  let value = count(bytes);
  if (value < 1024) return `${Math.round(value)} B`;
  let unit = -1;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value).toString()} ${UNITS[unit]}`;
}

/** The summary of the traffic split; empty before any metrics arrived. */
export function metricsLine(t: Translator, m: AiMetrics | null | undefined): string {
  if (!m || typeof m !== 'object') return '';
  const parts: string[] = [];
  const direct = count(m.direct_flows);
  const flows = direct + count(m.tunnel_flows);
  if (flows > 0) {
    parts.push(t('ai.metricsDirect', { pct: Math.round((direct / flows) * 100), bytes: formatBytes(m.direct_bytes) }));
  }
  if (count(m.self_heals) > 0) parts.push(t('ai.metricsSelfHeals', { n: count(m.self_heals) }));
  if (count(m.user_fixes) > 0) parts.push(t('ai.metricsUserFixes', { n: count(m.user_fixes) }));
  if (parts.length === 0) parts.push(t('ai.metricsNone'));
  return parts.join(' · ');
}

/** The first entry of each site, in the daemon's order, at most `ACTIVITY_ROWS`. */
export function activityRows(entries: unknown): AiActivityEntry[] {
  if (!Array.isArray(entries)) return [];
  const seen = new Set<string>();
  const rows: AiActivityEntry[] = [];
  for (const e of entries as unknown[]) {
    if (rows.length >= ACTIVITY_ROWS) break;
    if (e === null || typeof e !== 'object') continue;
    const host = text((e as AiActivityEntry).host);
    if (host === '' || seen.has(host)) continue;
    seen.add(host);
    rows.push({ ...(e as AiActivityEntry), host });
  }
  return rows;
}

/** The route an activity row shows: the path actually taken when the daemon tells it. */
export const activityRoute = (e: AiActivityEntry): string => text(e.actual_path) || text(e.decision);

/** Why a site went the way it did; empty when the daemon names no source. */
export function explanation(t: Translator, e: AiActivityEntry): string {
  const source = text(e.source);
  if (source === '') return '';
  let line = source === 'ad_blocking' ? t('adBlocking.title') : source;
  const matched = text(e.matched);
  if (matched !== '' && matched !== e.host) line += ` · ${matched}`;
  if (e.fallback_used === true) line += ' · direct → tunnel fallback';
  return cutText(line);
}

/** The filter as it is compared: trimmed and lower-cased. */
export const filterText = (raw: string): string => raw.trim().toLowerCase();

/** The activity rows whose site contains the filter, whatever the case of either. */
export function filterActivity(rows: readonly AiActivityEntry[], raw: string): AiActivityEntry[] {
  const f = filterText(raw);
  const out = f === '' ? [...rows] : rows.filter((r) => r.host.toLowerCase().includes(f));
  return out.slice(0, ACTIVITY_ROWS);
}

/** A learned route the pane can show: one with a pattern whose value is text. */
export function learnedList(answer: unknown): LearnedRoute[] {
  if (!Array.isArray(answer)) return [];
  return (answer as unknown[]).filter(
    (l): l is LearnedRoute =>
      l !== null &&
      typeof l === 'object' &&
      (l as LearnedRoute).pattern !== null &&
      typeof (l as LearnedRoute).pattern === 'object' &&
      typeof (l as LearnedRoute).pattern.value === 'string',
  );
}

/** The learned routes whose value contains the filter, whatever the case of either. */
export function filterLearned(list: readonly LearnedRoute[], raw: string): LearnedRoute[] {
  const f = filterText(raw);
  const out = f === '' ? [...list] : list.filter((l) => l.pattern.value.toLowerCase().includes(f));
  return out.slice(0, LEARNED_ROWS);
}

/**
 * One key per learned route: its kind and value, so that the same value
 * learned as two kinds shows twice; a route the daemon repeats gets a
 * numbered key of its own instead of breaking the list.
 */
export function learnedKeys(list: readonly LearnedRoute[]): string[] {
  const seen = new Map<string, number>();
  return list.map((l) => {
    const base = `${String(l.pattern.kind)}\u0000${l.pattern.value}`;
    const n = seen.get(base) ?? 0;
    seen.set(base, n + 1);
    return n === 0 ? base : `${base}\u0000${n}`;
  });
}
