// What the status overlay and the connect button show, and what a click on
// the button does, worked out from the daemon's status.

import type { DaemonStatus } from '../daemon/types';
import type { Server } from '../servers/servers';
import { countryName, routingModeKey } from '../servers/format';
import type { Translator } from '../../i18n';

export interface OverlayView {
  /** Region code of the connected server, when the list knows it. */
  code: string | null;
  title: string;
  subline: string;
  /** The subline is the fallback warning. */
  subWarn: boolean;
  captureLabel: 'TPROXY' | 'TUN';
}

const hasText = (v: unknown): v is string => typeof v === 'string' && v !== '';

export function findServer(list: readonly Server[], id: unknown): Server | undefined {
  if (id === null || id === undefined || id === '') return undefined;
  return list.find((s) => s.id === id);
}

export function overlayView(status: DaemonStatus, list: readonly Server[], t: Translator): OverlayView {
  const server = findServer(list, status.server_id);
  const code = hasText(server?.country) ? server.country : null;
  const country = code !== null ? countryName(code) : '';
  const auto = status.auto_server === true;
  const name = hasText(status.server_name) ? status.server_name : t('status.unknownServer');
  const title = auto ? t('status.autoName', { name }) : name;
  const mode = t(routingModeKey(status.routing_mode));
  const subWarn = auto && status.auto_fallback === true;
  let subline: string;
  if (subWarn) subline = t('status.autoFallbackShort');
  else if (country !== '') subline = t('status.countryMode', { country, mode });
  else subline = mode;
  const capture = hasText(status.capture_mode) ? status.capture_mode : 'tun';
  return { code, title, subline, subWarn, captureLabel: capture === 'tproxy' ? 'TPROXY' : 'TUN' };
}

export type PendingAction = 'connecting' | 'disconnecting' | null;
export type ButtonLook = 'connecting' | 'connected' | 'disconnected';

export function buttonLook(status: DaemonStatus, pending: PendingAction): ButtonLook {
  if (pending !== null || status.recovering === true) return 'connecting';
  return status.connected === true ? 'connected' : 'disconnected';
}

export function buttonLabel(status: DaemonStatus, pending: PendingAction, t: Translator): string {
  if (pending === 'connecting') return t('connect.connecting');
  if (pending === 'disconnecting') return t('connect.disconnecting');
  if (status.recovering === true) return t('status.recovering');
  if (status.connected === true) return t('connect.disconnect');
  if (status.auto_server === true) return t('connect.connectAuto');
  return t('connect.connect');
}

/** The server named at the right end of the button; empty while connected. */
export function buttonHint(
  status: DaemonStatus,
  lastServerId: string | null,
  visible: readonly Server[],
  t: Translator,
): string {
  if (status.connected === true) return '';
  const auto = status.auto_server === true;
  if (status.recovering === true) {
    const name = hasText(status.server_name) ? status.server_name : '';
    return auto ? t('status.autoName', { name }) : name;
  }
  if (auto) return t('servers.autoTitle');
  if (lastServerId !== null && lastServerId !== '') {
    const last = findServer(visible, lastServerId);
    if (last !== undefined) return hasText(last.name) ? last.name : '';
    return hasText(status.last_server_name) ? status.last_server_name : '';
  }
  return '';
}

export type ButtonAction =
  | { kind: 'disconnect' }
  | { kind: 'connectAuto' }
  | { kind: 'connect'; serverId: string }
  | { kind: 'pick' }
  | { kind: 'none' };

/** What a click on the button does (not counting a click while busy). */
export function buttonAction(status: DaemonStatus, lastServerId: string | null, visible: readonly Server[]): ButtonAction {
  if (status.connected === true || status.recovering === true) return { kind: 'disconnect' };
  if (status.auto_server === true) return { kind: 'connectAuto' };
  if (lastServerId !== null && lastServerId !== '' && findServer(visible, lastServerId) !== undefined) {
    return { kind: 'connect', serverId: lastServerId };
  }
  if (visible.length > 0) return { kind: 'pick' };
  return { kind: 'none' };
}

export { failureMessage } from '../../lib/alerts';
