// The lines the network settings and their banners build from the daemon's
// answers. Every value from the daemon ends up as plain text in a message.

import type { Translator } from '../../i18n';

/** The status fields these texts read. */
export interface SessionStatus {
  connected?: boolean;
  recovering?: boolean;
  tun_enabled?: boolean;
  clock?: { state?: unknown; offset_seconds?: unknown } | null;
}

export interface DnsLeak {
  enabled?: boolean;
  active?: boolean;
  servers?: unknown;
}

export interface LanProxy {
  enabled?: boolean;
  socks_addr?: string | null;
  http_addr?: string | null;
}

export interface HomeServer {
  enabled?: boolean;
  running?: boolean;
  port?: number | null;
  reachable?: string | null;
  external_ip?: string | null;
  lan_subnets?: unknown;
  message?: string | null;
}

/** Shown for a missing address or port. */
export const NONE = '\u2014';

const textList = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x) => typeof x === 'string') : []);
const filled = (v: unknown): v is string | number => (typeof v === 'string' && v !== '') || (typeof v === 'number' && Number.isFinite(v));

/** The one status line under the DNS leak switch, or null. */
export function dnsStatusLine(t: Translator, dns: DnsLeak | null | undefined, status: SessionStatus | null | undefined): string | null {
  if (!dns) return null;
  if (dns.active === true) return t('dns.active', { servers: textList(dns.servers).join(', ') });
  if (dns.enabled === true && status?.connected === true && status.tun_enabled === true) return t('dns.applyFailed');
  if (dns.enabled === true) return t('dns.enabled');
  return null;
}

/** The home view's DNS warning, or null while there is nothing to warn of (or nothing known yet). */
export function dnsWarning(t: Translator, dns: DnsLeak | null | undefined, status: SessionStatus | null | undefined): string | null {
  if (!dns || !status) return null;
  if (status.connected !== true || status.recovering === true || status.tun_enabled !== true) return null;
  if (dns.active !== false) return null;
  return t(dns.enabled === true ? 'dns.warningInactive' : 'dns.warningOff');
}

export interface ClockView {
  warning: boolean;
  message: string;
}

/** What the clock check says about the daemon computer's clock. */
export function clockView(t: Translator, clock: SessionStatus['clock']): ClockView {
  const state = clock?.state;
  const offset = typeof clock?.offset_seconds === 'number' && Number.isFinite(clock.offset_seconds) ? clock.offset_seconds : 0;
  const seconds = Math.abs(offset);
  const warning = state === 'warning';
  let key: string;
  if (warning) key = offset > 0 ? 'clock.behind' : 'clock.ahead';
  else key = state === 'ok' ? 'clock.ok' : 'clock.unknown';
  return { warning, message: t(key, { seconds }) };
}

/** "Name: message" of a failure, as the clock check and the devices list show it. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return `${e.name}: ${e.message}`;
  return String(e);
}

/** The message of a failure, for `common.failed`. */
export function errorMessage(e: unknown): string {
  if (e instanceof Error) return e.message;
  return String(e);
}

/** The addresses LAN clients use, or null when the proxy is off or has no SOCKS address. */
export function lanProxyLine(t: Translator, lan: LanProxy | null | undefined): string | null {
  if (!lan || lan.enabled !== true || !filled(lan.socks_addr)) return null;
  return t('lanproxy.addrs', { socks: lan.socks_addr, http: filled(lan.http_addr) ? lan.http_addr : NONE });
}

const REACHABILITY: Readonly<Record<string, string>> = {
  ok: 'homeserver.reachableOk',
  ipv6_only: 'homeserver.reachableIpv6Only',
  unreachable: 'homeserver.reachableNo',
  pending: 'homeserver.reachablePending',
};

/** The detail lines of the home node, in order; none while it is off. */
export function homeNodeLines(t: Translator, home: HomeServer | null | undefined): string[] {
  if (!home || home.enabled !== true) return [];
  const lines: string[] = [];
  if (home.running === true) {
    let line = t('homeserver.status', {
      port: filled(home.port) ? home.port : NONE,
      ip: filled(home.external_ip) ? home.external_ip : NONE,
    });
    const reach = typeof home.reachable === 'string' && Object.hasOwn(REACHABILITY, home.reachable) ? REACHABILITY[home.reachable] : null;
    if (reach) line += ` · ${t(reach)}`;
    lines.push(line);
  } else {
    lines.push(t('homeserver.notRunning'));
  }
  const subnets = textList(home.lan_subnets);
  if (subnets.length > 0) lines.push(t('homeserver.subnets', { subnets: subnets.join(', ') }));
  if (typeof home.message === 'string' && home.message !== '') lines.push(home.message);
  return lines;
}
