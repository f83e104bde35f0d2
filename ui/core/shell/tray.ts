// The tray icon's menu and tooltip, kept in step with the daemon's status and
// the unread count. The menu is rebuilt only when something the user would
// see has changed, and one rebuild at a time.
//
// Menu texts go to the native menu exactly as given: names from the daemon
// keep every character, underscores included (the native side makes no
// mnemonics, and nothing here adds or removes any).

import { get } from 'svelte/store';
import { Menu, MenuItem, PredefinedMenuItem, type MenuItemBase } from '../../platform/menu';
import type { Resource } from '../../platform/resources';
import { TrayIcon } from '../../platform/tray';
import { connect, disconnect } from '../daemon/api';
import { connectionState, type ConnectionStatus } from '../daemon/connection';
import { setTrayIcon, trayIconMatches } from './slots';
import { exitApp, showMainWindow } from './window';
import { translate } from '../../i18n';
import { cutText } from '../daemon/texts';
import type { DaemonStatus } from '../daemon/types';

export const TRAY_ID = 'main';
const PRODUCT = 'Qelnet Lumo';

// ---- what the menu shows -------------------------------------------------------------

export type TrayAction = 'disconnect' | 'reconnect' | 'open' | 'quit';

export type MenuEntry =
  | { kind: 'item'; id: string; text: string; enabled: boolean; action: TrayAction | null }
  | { kind: 'separator' };

type Status = Partial<DaemonStatus> | null | undefined;

const orNull = <T>(value: T | null | undefined): T | null => (value === undefined ? null : value);
const nonEmpty = (value: unknown): boolean => value !== null && value !== undefined && value !== '';

export function trayStatusText(status: Status, connection: ConnectionStatus = get(connectionState).status): string {
  if (connection === 'unreachable') return 'qeld unreachable';
  // A name is cut already; an id shown in its place is cut here.
  if (status?.connected === true) return `Connected: ${cutText(String(status.server_name ?? status.server_id ?? 'Unknown'))}`;
  return 'Disconnected';
}

export function unreadText(count: number): string {
  return translate('support.unread', { count });
}

export function trayMenuEntries(status: Status, count: number, connection: ConnectionStatus): MenuEntry[] {
  const entries: MenuEntry[] = [
    { kind: 'item', id: 'status', text: trayStatusText(status, connection), enabled: false, action: null },
    { kind: 'separator' },
  ];
  if (count !== 0) entries.push({ kind: 'item', id: 'unread', text: unreadText(count), enabled: false, action: null });
  if (status?.connected === true) {
    entries.push({ kind: 'item', id: 'disconnect', text: 'Disconnect', enabled: true, action: 'disconnect' });
  } else if (nonEmpty(status?.last_server_id)) {
    const name = cutText(String(status?.last_server_name ?? status?.last_server_id));
    entries.push({ kind: 'item', id: 'reconnect', text: `Connect to ${name}`, enabled: true, action: 'reconnect' });
  }
  entries.push(
    { kind: 'separator' },
    { kind: 'item', id: 'open', text: `Open ${PRODUCT}`, enabled: true, action: 'open' },
    { kind: 'item', id: 'quit', text: 'Quit', enabled: true, action: 'quit' },
  );
  return entries;
}

export function trayTooltip(status: Status, count: number, connection: ConnectionStatus): string {
  const base = status ? trayStatusText(status, connection) : PRODUCT;
  return count !== 0 ? `${base} \u00b7 ${unreadText(count)}` : base;
}

/** Everything the menu, tooltip and icon depend on, as one comparable text. */
export function trayStateKey(status: Status, count: number, connection: ConnectionStatus = get(connectionState).status): string {
  return JSON.stringify([
    connection,
    status?.connected === true,
    orNull(status?.server_id),
    orNull(status?.server_name),
    orNull(status?.last_server_id),
    orNull(status?.last_server_name),
    count,
    count !== 0 ? unreadText(count) : null,
  ]);
}

// ---- actions -------------------------------------------------------------------------------

export { showMainWindow };

export function quitApp(): Promise<void> {
  return exitApp();
}

function runAction(action: TrayAction, status: Status): void {
  switch (action) {
    case 'disconnect':
      disconnect().catch(() => undefined);
      break;
    case 'reconnect':
      if (nonEmpty(status?.last_server_id)) connect(String(status?.last_server_id)).catch(() => undefined);
      break;
    case 'open':
      showMainWindow().catch(() => undefined);
      break;
    case 'quit':
      quitApp().catch(() => undefined);
      break;
  }
}

// ---- native menu objects ------------------------------------------------------------------

export interface TrayMenu {
  menu: Menu;
  /** Every item and the menu, released together when the menu is replaced. */
  resources: Resource[];
}

async function release(resources: readonly Resource[]): Promise<void> {
  for (const r of resources) {
    try {
      await r.close();
    } catch {
      // already gone
    }
  }
}

function createItem(entry: MenuEntry, status: Status): Promise<MenuItemBase> {
  if (entry.kind === 'separator') return PredefinedMenuItem.new({ item: 'Separator' });
  const action = entry.action;
  return MenuItem.new({
    id: entry.id,
    text: entry.text,
    enabled: entry.enabled,
    action: action !== null ? () => runAction(action, status) : undefined,
  });
}

/** Makes the native menu; on a failure, whatever was made is released again. */
export async function buildTrayMenu(status: Status, count: number): Promise<TrayMenu> {
  const entries = trayMenuEntries(status, count, get(connectionState).status);
  const made: Resource[] = [];
  try {
    const items: MenuItemBase[] = [];
    for (const entry of entries) {
      const item = await createItem(entry, status);
      made.push(item);
      items.push(item);
    }
    const menu = await Menu.new({ items });
    made.push(menu);
    return { menu, resources: made };
  } catch (e) {
    await release(made);
    throw e;
  }
}

// ---- applying ------------------------------------------------------------------------------

let initialised = false;
let lastKey: string | null = null;
let current: Resource[] = [];
let chain: Promise<void> = Promise.resolve();

/** Sets menu, tooltip and (with a status) the icon on the tray icon "main". */
export async function applyTray(status: Status, count: number): Promise<void> {
  const tray = await TrayIcon.getById(TRAY_ID);
  if (tray === null) return;
  const built = await buildTrayMenu(status, count);
  try {
    await tray.setMenu(built.menu);
  } catch (e) {
    await release(built.resources);
    throw e;
  }
  const previous = current;
  current = built.resources;
  await release(previous);
  await tray.setTooltip(trayTooltip(status, count, get(connectionState).status));
  if (status) await setTrayIcon(tray, status.connected === true, count > 0);
}

/** Gives the tray its first menu. Never fails; without success, later updates do nothing. */
export async function initTray(): Promise<void> {
  try {
    await applyTray(undefined, 0);
    initialised = true;
  } catch (e) {
    console.warn('Tray init skipped:', e);
  }
}

/**
 * Brings the tray in line with `status` and `count`. Updates run one after
 * another in the order asked; the returned promise settles when this one ran.
 */
export function updateTray(status: DaemonStatus, count = 0): Promise<void> {
  if (!initialised) return Promise.resolve();
  chain = chain.then(async () => {
    const key = trayStateKey(status, count);
    if (key === lastKey && trayIconMatches(status?.connected === true, count > 0)) return;
    try {
      await applyTray(status, count);
      lastKey = key;
    } catch (e) {
      console.warn('Tray update failed:', e);
    }
  });
  return chain;
}
