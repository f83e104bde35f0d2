// The theme store: which theme is chosen, which one applies, and following
// the desktop's light/dark preference when the choice is "system".
import { writable, type Readable } from 'svelte/store';
import { listen } from '../platform/event';
import { osColorScheme } from '../platform/native';
import { getCurrentWindow } from '../platform/window';
import { readStored, writeStored } from '../lib/storage';
import { syncEffectMarks } from './graphics';
import { defaultThemes, findTheme, isThemeId, type Scheme } from './registry';

export type ThemeSelection = 'system' | string;

export const THEME_KEY = 'qel.theme';
export const THEME_LIGHT_KEY = 'qel.theme.light';
export const THEME_DARK_KEY = 'qel.theme.dark';
export const THEME_OS_KEY = 'qel.theme.os';

const OS_EVENT = 'os-color-scheme';
const DARK_QUERY = '(prefers-color-scheme: dark)';

const readKey = (key: string) => readStored(key);
const writeKey = (key: string, value: string) => writeStored(key, value);

function isScheme(value: unknown): value is Scheme {
  return value === 'light' || value === 'dark';
}

// ---- resolution -------------------------------------------------------------------

// The desktop's scheme as last reported in this page; never cleared.
let osScheme: Scheme | null = null;

export function readThemeSelection(): ThemeSelection {
  const stored = readKey(THEME_KEY);
  return stored === 'system' || isThemeId(stored) ? (stored as ThemeSelection) : 'system';
}

export function currentOsScheme(): Scheme {
  if (osScheme) return osScheme;
  const stored = readKey(THEME_OS_KEY);
  if (isScheme(stored)) return stored;
  try {
    return globalThis.matchMedia(DARK_QUERY).matches ? 'dark' : 'light';
  } catch {
    return 'dark';
  }
}

export function themeForScheme(scheme: Scheme): string {
  const stored = readKey(scheme === 'light' ? THEME_LIGHT_KEY : THEME_DARK_KEY);
  const theme = stored === null ? undefined : findTheme(stored);
  return theme && theme.scheme === scheme ? theme.id : defaultThemes[scheme];
}

export function resolveTheme(selection: ThemeSelection): string {
  if (selection !== 'system' && isThemeId(selection)) return selection;
  return themeForScheme(currentOsScheme());
}

export { isThemeId };

// ---- stores -----------------------------------------------------------------------

const selectionStore = writable<ThemeSelection>(readThemeSelection());
const themeIdStore = writable<string>(resolveTheme(readThemeSelection()));

export const themeSelection: Readable<ThemeSelection> = { subscribe: selectionStore.subscribe };
export const themeId: Readable<string> = { subscribe: themeIdStore.subscribe };

// ---- applying ---------------------------------------------------------------------

/** Resolves the theme from storage and the desktop scheme and applies it. */
export function applyTheme(): string {
  const id = resolveTheme(readThemeSelection());
  try {
    globalThis.document.documentElement.setAttribute('data-theme', id);
    syncEffectMarks();
  } catch {
    /* no document (not in a page) */
  }
  themeIdStore.set(id);
  return id;
}

export function setThemeSelection(selection: ThemeSelection): void {
  if (selection !== 'system' && !isThemeId(selection)) return;
  writeKey(THEME_KEY, selection);
  selectionStore.set(selection);
  applyTheme();
}

export function setSchemeTheme(scheme: Scheme, id: string): void {
  const theme = findTheme(id);
  if (!theme || theme.scheme !== scheme) return;
  writeKey(scheme === 'light' ? THEME_LIGHT_KEY : THEME_DARK_KEY, id);
  applyTheme();
}

export function setOsScheme(scheme: Scheme): void {
  if (!isScheme(scheme)) return;
  osScheme = scheme;
  writeKey(THEME_OS_KEY, scheme);
  applyTheme();
}

// ---- following the desktop ----------------------------------------------------------

function schemeOf(payload: unknown): Scheme | null {
  return isScheme(payload) ? payload : null;
}

function watchMediaQuery(): void {
  try {
    const query = globalThis.matchMedia(DARK_QUERY);
    query.addEventListener('change', () => applyTheme());
  } catch {
    /* nothing left to follow */
  }
}

/**
 * Follows the desktop's colour scheme: the native event and command first,
 * then the window's own theme, and the page's media query when those fail.
 */
export async function watchOsColorScheme(): Promise<void> {
  try {
    // Subscribe before asking, so a change while the answer travels is kept.
    await listen<unknown>(OS_EVENT, (event) => {
      const scheme = schemeOf(event?.payload);
      if (scheme) setOsScheme(scheme);
    });
    const scheme = schemeOf(await osColorScheme());
    if (scheme) {
      setOsScheme(scheme);
      return;
    }
    const win = getCurrentWindow();
    const current = schemeOf(await win.theme());
    if (current) setOsScheme(current);
    await win.onThemeChanged((event) => {
      const changed = schemeOf(event?.payload);
      if (changed) setOsScheme(changed);
    });
  } catch {
    watchMediaQuery();
  }
}

/** Applies the theme before the first drawing, then follows the desktop. */
export function initTheme(): void {
  applyTheme();
  void watchOsColorScheme();
}
