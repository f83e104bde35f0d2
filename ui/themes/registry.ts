// The themes of the application, in the order of the theme cards.

export type Scheme = 'dark' | 'light';

export interface Theme {
  /** Written to `data-theme`; also the key of the theme's sheet and map palette. */
  id: string;
  label: string;
  hint: string;
  scheme: Scheme;
  /** The card's three dots: background, accent, success. */
  swatch: readonly [string, string, string];
}

export const qelThemes: readonly Theme[] = Object.freeze([
  { id: 'midnight', label: 'Midnight', scheme: 'dark', swatch: ['#0a0e17', '#3b82f6', '#22d3a7'], hint: 'The default — deep blue glassmorphism' },
  { id: 'daylight', label: 'Daylight', scheme: 'light', swatch: ['#f3f5f8', '#178efd', '#16a34a'], hint: 'Light grey, easy on bright rooms' },
  { id: 'blossom', label: 'Blossom', scheme: 'light', swatch: ['#fdf2f8', '#db2777', '#14b8a6'], hint: 'Soft blush and rose — warm and airy' },
  { id: 'solarized-dark', label: 'Solarized Dark', scheme: 'dark', swatch: ['#002b36', '#268bd2', '#2aa198'], hint: 'The classic teal-on-slate palette' },
  { id: 'solarized-light', label: 'Solarized Light', scheme: 'light', swatch: ['#eee8d5', '#268bd2', '#2aa198'], hint: 'The classic cream-and-teal palette' },
  { id: 'dracula', label: 'Dracula', scheme: 'dark', swatch: ['#282a36', '#bd93f9', '#50fa7b'], hint: 'Purple, pink and cyan on charcoal' },
  { id: 'nord', label: 'Nord', scheme: 'dark', swatch: ['#2e3440', '#88c0d0', '#a3be8c'], hint: 'Arctic blue-grey with frost accents' },
  { id: 'tokyo-night', label: 'Tokyo Night', scheme: 'dark', swatch: ['#1f1b29', '#bb9af7', '#d98bc5'], hint: 'Terminal panels, bracketed controls and monospace type' },
  { id: 'catppuccin-mocha', label: 'Catppuccin Mocha', scheme: 'dark', swatch: ['#1e1e2e', '#cba6f7', '#a6e3a1'], hint: 'Soothing pastels on warm charcoal' },
  { id: 'catppuccin-latte', label: 'Catppuccin Latte', scheme: 'light', swatch: ['#e6e9ef', '#8839ef', '#40a02b'], hint: "The pastel family's light flavor" },
  { id: 'high-contrast', label: 'High Contrast', scheme: 'dark', swatch: ['#000000', '#4dabff', '#4ade80'], hint: 'Pure black, max-contrast borders and text' },
  { id: 'cupertino-light', label: 'Cupertino Light', scheme: 'light', swatch: ['#f5f5f7', '#007aff', '#248a3d'], hint: 'macOS light — system blue on frosted white' },
  { id: 'cupertino-dark', label: 'Cupertino Dark', scheme: 'dark', swatch: ['#1c1c1e', '#0a84ff', '#30d158'], hint: 'macOS dark — vibrant blue on graphite' },
  { id: 'seattle-light', label: 'Seattle Light', scheme: 'light', swatch: ['#f3f3f3', '#005fb8', '#0f7b0f'], hint: 'Windows 11 light — Fluent accent on Mica' },
  { id: 'seattle-dark', label: 'Seattle Dark', scheme: 'dark', swatch: ['#202020', '#60cdff', '#6ccb5f'], hint: 'Windows 11 dark — Fluent accent on graphite' },
  { id: 'pastel', label: 'Pastel', scheme: 'light', swatch: ['#fbf5f1', '#ef8b6f', '#2fa98a'], hint: 'Peach & mint sorbet — warm and soft' },
  { id: 'neon', label: 'Neon', scheme: 'dark', swatch: ['#060b10', '#10e5ff', '#b6ff3a'], hint: 'Cyber glow — electric cyan and lime on black' },
] as const satisfies readonly Theme[]);

/** The theme of each scheme when none (or an unfit one) is stored. */
export const defaultThemes: Readonly<Record<Scheme, string>> = Object.freeze({ light: 'daylight', dark: 'midnight' });

declare global {
  // eslint-disable-next-line no-var
  var qelThemes: readonly Theme[];
}

// Published on the page's global object; the store and the pane read it there.
globalThis.qelThemes = qelThemes;

export function registeredThemes(): readonly Theme[] {
  return globalThis.qelThemes ?? qelThemes;
}

export function findTheme(id: string): Theme | undefined {
  return registeredThemes().find((t) => t.id === id);
}

export function isThemeId(value: unknown): value is string {
  return typeof value === 'string' && findTheme(value) !== undefined;
}

export function themesOfScheme(scheme: Scheme): Theme[] {
  return registeredThemes().filter((t) => t.scheme === scheme);
}
