// The servers panel's own rules: the filter label and its toggling, the
// automatic region and its guards against late answers, stable row keys
// for a list whose entries may lack a name or an id, and the text styles
// to warm ahead of its first opening.

import { getAutoSettings, setAutoRegion } from '../daemon/api';
import { daemonBaseUrl } from '../daemon/connection';
import { lateAnswerGuard } from '../../lib/latest';
import { countryName } from './format';
import { FAVORITES, type Server } from './servers';
import type { DaemonStatus } from '../daemon/types';
import type { TextStyle } from '../shell/warmup';
import panelTextStyles from './textStyles.json';
import type { Translator } from '../../i18n';

/** Region values of the automatic choice, in the order offered. */
export const AUTO_REGIONS = ['favorites', 'any', 'us', 'eu', 'jp'] as const;
export type AutoRegion = (typeof AUTO_REGIONS)[number];

const REGION_KEYS: Record<AutoRegion, string> = {
  favorites: 'servers.favorites',
  any: 'servers.autoRegionAny',
  us: 'servers.autoRegionUs',
  eu: 'servers.autoRegionEu',
  jp: 'servers.autoRegionJp',
};

export function regionOptions(tr: Translator): { value: string; label: string }[] {
  return AUTO_REGIONS.map((value) => ({ value, label: tr(REGION_KEYS[value]) }));
}

export const SORT_ORDERS = ['default', 'name', 'ping', 'type'] as const;

const SORT_KEYS: Record<(typeof SORT_ORDERS)[number], string> = {
  default: 'servers.sortDefault',
  name: 'servers.sortName',
  ping: 'servers.sortPing',
  type: 'servers.sortType',
};

export function sortOptions(tr: Translator): { value: string; label: string }[] {
  return SORT_ORDERS.map((value) => ({ value, label: tr(SORT_KEYS[value]) }));
}

/** The text of the country filter's toggle. */
export function countriesLabel(selected: ReadonlySet<string>, tr: Translator): string {
  if (selected.has(FAVORITES)) return tr('servers.favorites');
  if (selected.size === 0) return 'All countries';
  if (selected.size === 1) return countryName([...selected][0]!);
  return `${selected.size} countries`;
}

/** Toggles one member of the filter; favourites and countries never mix. */
export function toggleCountry(selected: ReadonlySet<string>, member: string): Set<string> {
  const next = new Set(selected);
  if (next.has(member)) {
    next.delete(member);
    return next;
  }
  if (member === FAVORITES) next.clear();
  else next.delete(FAVORITES);
  next.add(member);
  return next;
}

/** The automatic choice is in use. */
export function autoActive(status: DaemonStatus): boolean {
  return status.connected === true && status.auto_server === true;
}

export function noneStarred(list: readonly Server[]): boolean {
  return !list.some((s) => s.is_favorite === true);
}

/** The server's id when it has one that can be connected to. */
export function serverId(server: Server): string | null {
  return typeof server.id === 'string' && server.id !== '' ? server.id : null;
}

/** A display name for texts that need one; a server may come without a name. */
export function serverLabel(server: Server): string {
  if (typeof server.name === 'string' && server.name !== '') return server.name;
  return serverId(server) ?? '';
}

/** One key per entry, unique even when ids are missing or repeated. */
export function rowKeys(list: readonly Server[]): string[] {
  const seen = new Map<string, number>();
  return list.map((s) => {
    const base = serverId(s) ?? '';
    const n = seen.get(base) ?? 0;
    seen.set(base, n + 1);
    return n === 0 && base !== '' ? base : `${base}\u0000${n}`;
  });
}

export interface RegionControl {
  /** A new status: follow its region unless the user's own change is still on its way. */
  fromStatus(region: unknown): void;
  /** Asks the daemon for the region once the panel opens. */
  load(): Promise<void>;
  /** The user picked a region; shows it at once and puts the old one back when the daemon refuses. */
  choose(next: string, after: () => Promise<void>, fail: (error: unknown) => void): Promise<void>;
  /** The region that an automatic connect answered with. */
  fromConnect(region: unknown): void;
  destroy(): void;
}

const isRegion = (v: unknown): v is string => typeof v === 'string' && v !== '';

/**
 * The region shown in the automatic box. Answers are applied only while the
 * panel is open, on the daemon host they were asked of, and when no later
 * choice of the user has overtaken them.
 */
export function createRegionControl(read: () => string, write: (region: string) => void): RegionControl {
  let alive = true;
  let inFlight = 0;
  // The panel's own question for the region: its answer is dropped after a
  // choice of the user, once the panel is closed, or on another daemon host.
  const regionAnswers = lateAnswerGuard(daemonBaseUrl);
  // A refused choice puts the old region back only when it was the last one.
  const choices = lateAnswerGuard();

  return {
    fromStatus(region) {
      if (alive && inFlight === 0 && isRegion(region)) write(region);
    },
    async load() {
      const ticket = regionAnswers.begin();
      let answer: unknown;
      try {
        answer = await getAutoSettings();
      } catch {
        return;
      }
      if (!ticket.fresh() || inFlight > 0) return;
      const region = answer !== null && typeof answer === 'object' ? (answer as { region?: unknown }).region : null;
      if (isRegion(region)) write(region);
    },
    async choose(next, after, fail) {
      const old = read();
      const ticket = choices.begin();
      regionAnswers.drop();
      inFlight += 1;
      write(next);
      try {
        await setAutoRegion(next);
        await after();
      } catch (e) {
        if (ticket.newest()) write(old);
        fail(e);
      } finally {
        inFlight -= 1;
      }
    },
    fromConnect(region) {
      if (alive && isRegion(region)) write(region);
    },
    destroy() {
      alive = false;
      regionAnswers.drop();
      choices.drop();
    },
  };
}

export { afterNextFrame } from '../widgets/frames';

/**
 * The sizes and weights of the body font stack that the panel's text uses,
 * warmed ahead while the page is idle (see warmTextStyles). Kept in step
 * with the panel's styles by an end-to-end check, which reads the same file.
 */
export const PANEL_TEXT_STYLES = panelTextStyles as unknown as readonly TextStyle[];

