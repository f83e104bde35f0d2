// What each cell of the outbounds table shows. Texts only: the view puts
// them into text nodes, and a status becomes a class only when it is one of
// the known states.

import { cutText } from '../../core/daemon/texts';
import { formatBytes } from '../../core/servers/format';

export interface Outbound {
  tag?: string;
  transport?: string;
  endpoint?: string;
  status?: string;
  active?: number;
  successes?: number;
  failures?: number;
  latency_ms?: number | null;
  down_bps?: number | null;
  uplink?: number;
  downlink?: number;
  [field: string]: unknown;
}

export type OutboundStatus = 'ok' | 'degraded' | 'cooldown';
export type StatusKey = 'outbounds.statusOk' | 'outbounds.statusDegraded' | 'outbounds.statusCooldown';

const KNOWN_STATUSES: readonly string[] = ['ok', 'degraded', 'cooldown'];
const DASH = '–';

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** A plain value as text: numbers and texts as they are, nothing for anything else. */
export function plainText(v: unknown): string {
  if (typeof v === 'string') return v;
  if (isNumber(v)) return String(v);
  return '';
}

export function latencyText(v: unknown): string {
  return isNumber(v) ? `${Math.round(v)} ms` : DASH;
}

export function speedText(v: unknown): string {
  return isNumber(v) ? `${formatBytes(v)}/s` : DASH;
}

export function trafficText(up: unknown, down: unknown): string {
  return `${formatBytes(isNumber(up) ? up : 0)} / ${formatBytes(isNumber(down) ? down : 0)}`;
}

/** The chip's colour class (only for a known state) and the key of its text. */
export function statusChip(status: unknown): { cls: OutboundStatus | null; key: StatusKey } {
  const cls = typeof status === 'string' && KNOWN_STATUSES.includes(status) ? (status as OutboundStatus) : null;
  const key = status === 'cooldown' ? 'outbounds.statusCooldown' : status === 'degraded' ? 'outbounds.statusDegraded' : 'outbounds.statusOk';
  return { cls, key };
}

export interface OutboundRow {
  key: string;
  tag: string;
  transport: string;
  endpoint: string;
  chip: { cls: OutboundStatus | null; key: StatusKey };
  benched: boolean;
  active: string;
  successes: string;
  failures: string;
  bad: boolean;
  latency: string;
  down: string;
  traffic: string;
}

/**
 * The table's rows in the order received. A row's key is its tag and its
 * place among the rows of that tag, so that repeated tags stay apart.
 */
export function outboundRows(list: readonly unknown[]): OutboundRow[] {
  const seen = new Map<string, number>();
  const rows: OutboundRow[] = [];
  for (const item of list) {
    const o = (item !== null && typeof item === 'object' ? item : {}) as Outbound;
    // Names are shown held at a sane length; a key stays whole.
    const whole = plainText(o.tag);
    const tag = cutText(whole);
    const n = seen.get(whole) ?? 0;
    seen.set(whole, n + 1);
    rows.push({
      key: `${n}:${whole}`,
      tag,
      transport: cutText(plainText(o.transport)),
      endpoint: cutText(plainText(o.endpoint)),
      chip: statusChip(o.status),
      benched: o.status === 'cooldown',
      active: plainText(o.active),
      successes: plainText(o.successes),
      failures: plainText(o.failures),
      bad: isNumber(o.failures) && o.failures > 0,
      latency: latencyText(o.latency_ms),
      down: speedText(o.down_bps),
      traffic: trafficText(o.uplink, o.downlink),
    });
  }
  return rows;
}
