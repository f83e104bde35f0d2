// What the frame shows, worked out from the stores: the document title, the
// live-region text, the first panel, the title-bar label, the navigation
// entries and the feature-status column.

import type { DaemonStatus, Settings } from '../daemon/types';
import type { ConnectionStatus } from '../daemon/connection';
import { NAV_ITEMS, type NavIconName, type NavItem, type PanelId } from './slots';

export type Translate = (key: string, params?: Record<string, string | number>) => string;

export const PRODUCT = 'Qelnet Lumo';

const named = (text: unknown): text is string => typeof text === 'string' && text !== '';

// ---- document title and live region -------------------------------------------

/** "Qelnet Lumo: <server or disconnected>", plus " — <panel>" while a panel is open. */
export function documentTitle(status: DaemonStatus | null, panelTitle: string | null, tr: Translate): string {
  const where = status?.connected === true && named(status.server_name) ? status.server_name : tr('app.titleDisconnected');
  const base = `${PRODUCT}: ${where}`;
  return panelTitle !== null ? `${base} \u2014 ${panelTitle}` : base;
}

export function liveRegionText(connection: ConnectionStatus, status: DaemonStatus | null, tr: Translate): string {
  if (connection !== 'connected') return tr('a11y.disconnected');
  if (status?.connected === true && named(status.server_name)) return tr('a11y.connectedTo', { name: status.server_name });
  return tr('a11y.connected');
}

// ---- first panel ---------------------------------------------------------------

/**
 * The panel to open after the first load: the settings without a
 * subscription, the servers when there are some and nothing to reconnect to.
 */
export function initialPanel(
  settings: Settings | null,
  serverCount: number,
  status: DaemonStatus | null,
): PanelId | null {
  if (!named(settings?.subscription_url)) return 'settings';
  const lastServer = status?.last_server_id;
  const noLastServer = lastServer === null || lastServer === undefined || lastServer === '';
  if (serverCount > 0 && status?.connected !== true && noLastServer) return 'servers';
  return null;
}

// ---- title bar ------------------------------------------------------------------

export function titleBarLabel(appVersion: string | null, daemonVersion: string | null | undefined): string {
  if (!named(appVersion)) return PRODUCT;
  if (named(daemonVersion) && daemonVersion !== appVersion) return `${PRODUCT} ${appVersion} (qeld ${daemonVersion})`;
  return `${PRODUCT} ${appVersion}`;
}

// ---- navigation -------------------------------------------------------------------

export type NavIcon = NavIconName;
export type { NavItem };
export { NAV_ITEMS };

export function navItems(hasServers: boolean, entries: readonly NavItem[] = NAV_ITEMS): NavItem[] {
  return entries.filter((item) => hasServers || item.id !== 'servers');
}

/** Where a click on an entry leads: its panel, or none when that one is open. */
export function navTarget(activePanel: PanelId | null, item: PanelId | null): PanelId | null {
  return activePanel === item ? null : item;
}

export interface SupportCounts {
  unread?: number | null;
  announcements_unread?: number | null;
}

const count = (n: unknown): number => (typeof n === 'number' && Number.isFinite(n) ? n : 0);

export type SupportBadge = { kind: 'count'; count: number } | { kind: 'dot' } | null;

export function supportBadge(support: SupportCounts | null | undefined): SupportBadge {
  const unread = count(support?.unread);
  if (unread > 0) return { kind: 'count', count: unread };
  if (count(support?.announcements_unread) > 0) return { kind: 'dot' };
  return null;
}

export function navAccessibleName(item: NavItem, support: SupportCounts | null | undefined, tr: Translate): string {
  const name = tr(item.key);
  if (item.id !== 'support') return name;
  const badge = supportBadge(support);
  if (badge?.kind === 'count') return `${name}, ${tr('support.unread', { count: badge.count })}`;
  if (badge?.kind === 'dot') return `${name}, ${tr('support.announcementsUnread')}`;
  return name;
}

// ---- feature-status column ----------------------------------------------------------

const ROUTING_CODES: Record<string, string> = {
  full_tunnel: 'FUL',
  exclude_local_china: 'BYP',
  ai_routing: 'AIM',
  rocket_config: 'RKT',
};

const ROUTING_KEYS: Record<string, string> = {
  exclude_local_china: 'mode.china',
  ai_routing: 'mode.ai',
  rocket_config: 'mode.rocket',
};

export function routingModeCode(mode: string | null | undefined): string | null {
  const key = mode ?? 'full_tunnel';
  return Object.prototype.hasOwnProperty.call(ROUTING_CODES, key) ? ROUTING_CODES[key] : null;
}

export function routingModeKey(mode: string | null | undefined): string {
  const key = mode ?? 'full_tunnel';
  return Object.prototype.hasOwnProperty.call(ROUTING_KEYS, key) ? ROUTING_KEYS[key] : 'mode.full';
}

export type CaptureCode = 'PXO' | 'TPX' | 'TUN';

export function captureCode(status: DaemonStatus): CaptureCode {
  if (status.tun_enabled !== true) return 'PXO';
  return status.capture_mode === 'tproxy' ? 'TPX' : 'TUN';
}

export interface IndicatorInput {
  connection: { status: ConnectionStatus; host: string; isRemote: boolean };
  status: DaemonStatus;
  listen: { interface?: string | null } | null;
  dnsLeak: { active?: boolean } | null;
  adBlocking: { preset?: string } | null;
  rules: readonly unknown[];
}

export interface Indicator {
  id: 'remote' | 'capture' | 'routing' | 'router' | 'control' | 'dns' | 'killswitch' | 'adblock' | 'rules';
  /** The visible code; null for the remote indicator, which shows an icon. */
  code: string | null;
  tooltip: string;
  sr: string;
}

/** Each rule counts once, plus once per child. */
export function ruleCount(rules: readonly unknown[]): number {
  let n = 0;
  for (const rule of rules) {
    n += 1;
    const children = (rule as { children?: unknown } | null)?.children;
    if (Array.isArray(children)) n += children.length;
  }
  return n;
}

export function statusIndicators(input: IndicatorInput, tr: Translate): Indicator[] {
  const { connection, status } = input;
  const connected = status.connected === true;
  const out: Indicator[] = [];
  const add = (id: Indicator['id'], code: string | null, tooltip: string, sr = tooltip) => out.push({ id, code, tooltip, sr });

  if (connection.isRemote && connection.status === 'connected') {
    add('remote', null, tr('sidebar.remoteActive', { host: connection.host }), tr('sidebar.remoteSr', { host: connection.host }));
  }
  if (connected) {
    const code = captureCode(status);
    const mode = code === 'PXO' ? tr('capture.proxyOnly') : code === 'TPX' ? 'TPROXY' : 'TUN';
    add('capture', code, tr('sidebar.capture', { mode, state: tr('state.active') }));
    const routing = routingModeCode(status.routing_mode);
    if (routing !== null) add('routing', routing, tr(routingModeKey(status.routing_mode)));
  }
  if (status.router_active === true) {
    add('router', 'RTR', tr('sidebar.routerActive'), tr('sidebar.routerSr', { state: tr('state.active') }));
  }
  if (named(input.listen?.interface)) {
    add('control', 'CTL', tr('sidebar.lanActive'), tr('sidebar.lanSr', { state: tr('state.enabled') }));
  }
  if (connected && status.tun_enabled === true && input.dnsLeak?.active === true) {
    add('dns', 'DNS', tr('dns.title'));
  }
  const blocking = status.kill_switch_blocking === true;
  if (blocking || (status.kill_switch_enabled === true && connected && status.tun_enabled === true)) {
    add('killswitch', 'KIL', blocking ? `${tr('killSwitch.title')}: ${tr('killSwitch.blocking')}` : tr('killSwitch.title'));
  }
  const preset = input.adBlocking?.preset;
  if (connected && typeof preset === 'string' && preset !== 'off') {
    add('adblock', 'ADB', `${tr('adBlocking.title')}: ${tr(`adBlocking.${preset}`)}`);
  }
  const rules = ruleCount(input.rules);
  if (rules > 0) add('rules', 'MAN', tr('sidebar.rulesActive', { n: rules }), tr('sidebar.rulesSrActive', { n: rules }));
  return out;
}
