// The views that the root places in the main area: the home view, the
// content of each slide panel and the banners. A view that is not part of
// this build yet is null and its place stays empty.

import type { Component } from 'svelte';
import HomeView from './home/HomeView.svelte';
import ServersPanel from './servers-panel/ServersPanel.svelte';

export type PanelId = 'servers' | 'settings' | 'support' | 'logs';

export const PANEL_IDS: readonly PanelId[] = Object.freeze(['servers', 'settings', 'support', 'logs']);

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
type AnyComponent = Component<any>;

export const homeView: Component<HomeViewProps> | null = HomeView;

/** The content of each slide panel. */
export const panelViews: Readonly<Record<PanelId, Component<PanelViewProps> | null>> = Object.freeze({
  servers: ServersPanel,
  settings: null,
  support: null,
  logs: null,
});

export interface BannerSlot {
  name: string;
  component: AnyComponent;
  props?: Record<string, unknown>;
}

/**
 * The banners in the order they stand, top to bottom: kill switch, clock
 * check (warnings only), DNS warning, capture mode, update.
 */
export const banners: readonly BannerSlot[] = Object.freeze([]);
