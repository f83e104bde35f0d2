// The places in the frame that feature folders fill: the home view, the
// content of each slide panel, the banners above the main area, extra
// sidebar entries, the unread count (tray, launcher badge, sidebar), the
// tray icon's pictures and the tasks that start with the window. The app's
// composition fills them before the first drawing; an empty place shows
// nothing and the frame runs the same way without it.

import type { Component } from 'svelte';
import { derived, get, readable, writable, type Readable } from 'svelte/store';
import type { TrayIcon } from '../../platform/tray';

// ---- panels and navigation ---------------------------------------------------------

/** The panels the sidebar always offers; a feature may add its own id. */
export type CorePanelId = 'servers' | 'settings' | 'support' | 'logs';
export type PanelId = CorePanelId | (string & {});

export const PANEL_IDS: readonly CorePanelId[] = Object.freeze(['servers', 'settings', 'support', 'logs']);

export type Navigate = (panel: PanelId | null) => void;

export interface PanelViewProps {
  onnavigate: Navigate;
  /** Laid out once, hidden, ahead of the first opening: no side effects. */
  prerender?: boolean;
}

export interface HomeViewProps {
  onnavigate: Navigate;
  active: boolean;
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type AnyComponent = Component<any>;

/**
 * A view given as `component`, or as `load`, which fetches its code (a chunk
 * of its own, kept out of the start-up code) the first time it shows.
 */
export type ViewSource<C extends AnyComponent> =
  | { component: C; load?: undefined }
  | { load: () => Promise<{ default: C }>; component?: undefined };

/** A panel's view, and what runs as it opens and closes. */
export type PanelSlot = ViewSource<Component<PanelViewProps>> & {
  /** Runs each time the panel opens. */
  onopen?: () => void;
  /** Runs each time the panel closes, and when the window goes. */
  onclose?: () => void;
};

const panelSlots = writable<ReadonlyMap<PanelId, PanelSlot>>(new Map());

/** The panels that have content, by id. */
export const panels: Readable<ReadonlyMap<PanelId, PanelSlot>> = { subscribe: panelSlots.subscribe };

/** Fills the panel `id`; a second registration replaces the first. Returns a function that empties it. */
export function registerPanel(id: PanelId, slot: PanelSlot): () => void {
  panelSlots.update((m) => new Map(m).set(id, slot));
  return () =>
    panelSlots.update((m) => {
      if (m.get(id) !== slot) return m;
      const next = new Map(m);
      next.delete(id);
      return next;
    });
}

export function panelSlot(id: PanelId): PanelSlot | null {
  return get(panelSlots).get(id) ?? null;
}

const homeSlot = writable<Component<HomeViewProps> | null>(null);

/** The view of the main area under the panels; null until one is registered. */
export const homeView: Readable<Component<HomeViewProps> | null> = { subscribe: homeSlot.subscribe };

export function registerHomeView(component: Component<HomeViewProps>): () => void {
  homeSlot.set(component);
  return () => {
    if (get(homeSlot) === component) homeSlot.set(null);
  };
}

// ---- sidebar entries ------------------------------------------------------------------

export type NavIconName = 'globe' | 'servers' | 'settings' | 'support' | 'logs';

export interface NavItem {
  id: PanelId | null;
  /** The message key of its name (also the panel's title). */
  key: string;
  icon: NavIconName;
  /** What the terminal theme shows instead of the icon. */
  terminal: string;
}

export const NAV_ITEMS: readonly NavItem[] = Object.freeze([
  { id: null, key: 'nav.home', icon: 'globe', terminal: '[~]' },
  { id: 'servers', key: 'nav.servers', icon: 'servers', terminal: '[#]' },
  { id: 'settings', key: 'nav.settings', icon: 'settings', terminal: '[=]' },
  { id: 'support', key: 'nav.support', icon: 'support', terminal: '[?]' },
  { id: 'logs', key: 'nav.logs', icon: 'logs', terminal: '>_' },
]);

const extraEntries = writable<readonly NavItem[]>([]);

/** The sidebar's entries: the fixed ones, then those features added. */
export const navEntries: Readable<readonly NavItem[]> = derived(extraEntries, (extra) => [...NAV_ITEMS, ...extra]);

/** Adds an entry under the fixed ones (its panel comes from registerPanel). */
export function registerSidebarEntry(item: NavItem): () => void {
  extraEntries.update((list) => [...list.filter((i) => i.id !== item.id), item]);
  return () => extraEntries.update((list) => list.filter((i) => i !== item));
}

// ---- banners ----------------------------------------------------------------------------

export type BannerName = 'killSwitch' | 'clock' | 'dnsWarning' | 'capture' | 'update';

/** The order banners stand in, top to bottom. */
export const BANNER_ORDER: readonly BannerName[] = Object.freeze(['killSwitch', 'clock', 'dnsWarning', 'capture', 'update']);

export interface BannerSlot {
  name: BannerName;
  component: AnyComponent;
  props?: Record<string, unknown>;
}

const bannerSlots = writable<readonly BannerSlot[]>([]);

/** The registered banners in their fixed order. */
export const banners: Readable<readonly BannerSlot[]> = derived(bannerSlots, (list) =>
  [...list].sort((a, b) => BANNER_ORDER.indexOf(a.name) - BANNER_ORDER.indexOf(b.name)),
);

export function registerBanner(banner: BannerSlot): () => void {
  bannerSlots.update((list) => [...list.filter((b) => b.name !== banner.name), banner]);
  return () => bannerSlots.update((list) => list.filter((b) => b !== banner));
}

// ---- the unread count -----------------------------------------------------------------

/** What the support side reports about unread messages. */
export interface UnreadStatus {
  chat_available?: boolean;
  unread?: number | null;
  announcements_unread?: number | null;
}

const noUnread: Readable<UnreadStatus | null> = readable(null);
const unreadSource = writable<Readable<UnreadStatus | null>>(noUnread);

/** The status of the registered unread source; null without one. */
export const unreadStatus: Readable<UnreadStatus | null> = {
  subscribe(run) {
    let inner: (() => void) | null = null;
    const outer = unreadSource.subscribe((source) => {
      inner?.();
      inner = source.subscribe(run);
    });
    return () => {
      inner?.();
      outer();
    };
  },
};

/** Hands the unread status to the tray, the launcher badge and the sidebar. */
export function registerUnreadSource(source: Readable<UnreadStatus | null>): () => void {
  unreadSource.set(source);
  return () => {
    if (get(unreadSource) === source) unreadSource.set(noUnread);
  };
}

const nonNegative = (n: unknown): number => (typeof n === 'number' && Number.isFinite(n) && n > 0 ? Math.floor(n) : 0);

/** Unread messages and announcements, counted only while the chat is available. */
export function unreadCount(status: UnreadStatus | null | undefined): number {
  if (!status || status.chat_available !== true) return 0;
  return nonNegative(status.unread) + nonNegative(status.announcements_unread);
}

// ---- launcher badge and tray icon -------------------------------------------------------

export interface TrayIconPictures {
  /** Shows the picture for this state. */
  set(tray: TrayIcon, connected: boolean, unread: boolean): Promise<void>;
  /** Whether the tray shows the picture for this state. */
  matches(connected: boolean, unread: boolean): boolean;
}

// With no pictures of their own, the tray keeps its icon, which always matches.
const plainTray: TrayIconPictures = { set: async () => undefined, matches: () => true };
let trayPictures: TrayIconPictures = plainTray;
const noBadge = (): Promise<void> => Promise.resolve();
let launcherBadge: (count: number) => Promise<void> = noBadge;

export function registerTrayIconPictures(pictures: TrayIconPictures): () => void {
  trayPictures = pictures;
  return () => {
    if (trayPictures === pictures) trayPictures = plainTray;
  };
}

export function setTrayIcon(tray: TrayIcon, connected: boolean, unread: boolean): Promise<void> {
  return trayPictures.set(tray, connected, unread);
}

export function trayIconMatches(connected: boolean, unread: boolean): boolean {
  return trayPictures.matches(connected, unread);
}

/** Shows the unread count on the launcher's icon. */
export function registerLauncherBadge(show: (count: number) => Promise<void>): () => void {
  launcherBadge = show;
  return () => {
    if (launcherBadge === show) launcherBadge = noBadge;
  };
}

export function setUnreadBadge(count: number): Promise<void> {
  return launcherBadge(count);
}

// ---- tasks that start with the window ---------------------------------------------------

export interface StartTask {
  name: string;
  /** Starts the task; what it returns stops it when the window goes. */
  start: () => (() => void) | void;
}

const startTasks: StartTask[] = [];

/** Adds a task that starts once the window is up, in the order of registration. */
export function registerStartTask(task: StartTask): void {
  const at = startTasks.findIndex((t) => t.name === task.name);
  if (at >= 0) startTasks[at] = task;
  else startTasks.push(task);
}

/** Starts every task; returns a function that stops them all. */
export function startTasksNow(): () => void {
  const stops: (() => void)[] = [];
  for (const task of startTasks) {
    try {
      const stop = task.start();
      if (typeof stop === 'function') stops.push(stop);
    } catch (e) {
      console.warn(`${task.name} failed to start`, e);
    }
  }
  return () => {
    for (const stop of stops) stop();
  };
}
