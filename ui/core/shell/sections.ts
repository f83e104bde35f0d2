// The places in the settings pages that other features fill: the update
// section at the end of About, the driver repair at the end of Network, the
// panes of Routing Rules, Ad blocking and Remote Control. A feature registers
// its section here; the settings view shows the sections of each place in
// their `order` (then in the order of registration). An empty place shows
// nothing.

import type { AnyComponent, ViewSource } from './slots';
import { derived, get, writable, type Readable } from 'svelte/store';

export type SettingsPlace =
  /** Under the About group. */
  | 'about'
  /** Last on the Network page. */
  | 'network'
  /** First on the Routing Rules page, while capture runs (TPROXY or TUN); a notice stands in its place otherwise. */
  | 'routing.router'
  /** The rest of the Routing Rules page. */
  | 'routing'
  | 'ad-blocking'
  | 'remote';

/** A section given with `load` has its code fetched when a settings page first shows. */
export type SettingsSection = {
  place: SettingsPlace;
  /** Names the section; registering the same id again replaces it. */
  id: string;
  props?: Record<string, unknown>;
  order?: number;
} & ViewSource<AnyComponent>;

const sections = writable<readonly SettingsSection[]>([]);
let fetching: Promise<unknown> | null = null;

export function registerSettingsSection(section: SettingsSection): () => void {
  fetching = null;
  sections.update((list) => [...list.filter((s) => s.id !== section.id), section]);
  return () => {
    fetching = null;
    sections.update((list) => list.filter((s) => s !== section));
  };
}

/**
 * Fetches the code of every section registered with `load`, once, and settles
 * when all of it has come or failed: a page shows its sections together, so
 * that none arriving late moves the others under the pointer.
 */
export function sectionsFetched(): Promise<unknown> {
  fetching ??= Promise.allSettled(get(sections).flatMap((s) => (s.load ? [s.load()] : [])));
  return fetching;
}

/** The sections of `place`, in order. */
export function sectionsOf(place: SettingsPlace): Readable<readonly SettingsSection[]> {
  return derived(sections, (list) =>
    list
      .map((s, i) => ({ s, i }))
      .filter(({ s }) => s.place === place)
      .sort((a, b) => (a.s.order ?? 0) - (b.s.order ?? 0) || a.i - b.i)
      .map(({ s }) => s),
  );
}
