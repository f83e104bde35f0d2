// The places in the settings pages that other features fill: the update
// section at the end of About, the driver repair at the end of Network, the
// panes of Routing Rules, Ad blocking and Remote Control. A feature registers
// its section here; the settings view shows the sections of each place in
// their `order` (then in the order of registration). An empty place shows
// nothing.

import type { Component } from 'svelte';
import { derived, writable, type Readable } from 'svelte/store';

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

export interface SettingsSection {
  place: SettingsPlace;
  /** Names the section; registering the same id again replaces it. */
  id: string;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  component: Component<any>;
  props?: Record<string, unknown>;
  order?: number;
}

const sections = writable<readonly SettingsSection[]>([]);

export function registerSettingsSection(section: SettingsSection): () => void {
  sections.update((list) => [...list.filter((s) => s.id !== section.id), section]);
  return () => sections.update((list) => list.filter((s) => s !== section));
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
