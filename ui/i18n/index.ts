// The chosen language and the translator every view uses.
//
// `locale` holds the language id; it starts from the value stored under
// `qel.locale`, else from the web view's preferred language, and every value
// it takes is written back to storage and to the document's `lang`.
// `t` follows `locale` so views re-render on a change; `translate` is for
// texts made once (alerts, the document title, the tray's unread line).
//
// Only English is part of the start-up script. The other catalogs load on
// demand: the page waits for the language in use before it first draws
// (`localeReady`), and a change of language takes effect once its catalog
// is in, so no view shows a mix of two languages.

import { derived, writable, type Readable } from 'svelte/store';
import { en } from './en';
import type { MessageKey, MessageParams } from './types';

export type { Catalog, MessageKey, MessageParam, MessageParams } from './types';

export type LocaleId = 'en' | 'ja' | 'zh-Hans' | 'zh-Hant';

export interface Language {
  readonly id: LocaleId;
  readonly label: string;
}

/** The languages offered, in the order of the language choice. */
export const languages: readonly Language[] = Object.freeze([
  Object.freeze({ id: 'en', label: 'English' }),
  Object.freeze({ id: 'ja', label: '日本語' }),
  Object.freeze({ id: 'zh-Hans', label: '简体中文' }),
  Object.freeze({ id: 'zh-Hant', label: '繁體中文' }),
] as const);

/** A catalog as looked up: it may lack keys at run time, and lookups then fall back. */
type CatalogTexts = Readonly<Partial<Record<string, string>>>;

const catalogModules: Readonly<Record<Exclude<LocaleId, 'en'>, () => Promise<CatalogTexts>>> = Object.freeze({
  ja: async () => (await import('./ja')).ja,
  'zh-Hans': async () => (await import('./zh-Hans')).zhHans,
  'zh-Hant': async () => (await import('./zh-Hant')).zhHant,
});

/** The catalogs loaded so far, by language id. */
const loaded: Partial<Record<LocaleId, CatalogTexts>> = { en };
const loading = new Map<LocaleId, Promise<boolean>>();
/** Bumped when the catalog of the language in use arrives after it was chosen (at start-up). */
const currentTextsArrived = writable(0);

export const STORAGE_KEY = 'qel.locale';

/** Keys may be formed at run time (`repair.phase.` + a daemon value), so any string is accepted. */
export type KeyArg = MessageKey | (string & {});
export type Translator = (key: KeyArg, params?: MessageParams) => string;

const hasOwn = (obj: object, key: string): boolean => Object.prototype.hasOwnProperty.call(obj, key);

export function isLocaleId(value: unknown): value is LocaleId {
  return typeof value === 'string' && languages.some((l) => l.id === value);
}

const TRADITIONAL_SUBTAG = /(?:^|[^a-z0-9_])(?:hant|tw|hk|mo)(?![a-z0-9_])/;

/** The language for a preferred language tag such as "zh-TW" or "ja-JP". */
export function languageForTag(tag: string | null | undefined): LocaleId {
  if (typeof tag !== 'string' || tag === '') return 'en';
  const lower = tag.toLowerCase();
  if (lower.startsWith('ja')) return 'ja';
  if (lower.startsWith('zh')) return TRADITIONAL_SUBTAG.test(lower) ? 'zh-Hant' : 'zh-Hans';
  return 'en';
}

function readStored(): string | null {
  try {
    return globalThis.localStorage?.getItem(STORAGE_KEY) ?? null;
  } catch {
    return null;
  }
}

function preferredTag(): string | undefined {
  try {
    return globalThis.navigator?.language;
  } catch {
    return undefined;
  }
}

/** The language at start-up: a valid stored id, else the detected one. */
export function initialLocale(stored: string | null = readStored(), tag: () => string | undefined = preferredTag): LocaleId {
  if (isLocaleId(stored)) return stored;
  try {
    return languageForTag(tag());
  } catch {
    return 'en';
  }
}

function apply(id: LocaleId): void {
  try {
    globalThis.localStorage?.setItem(STORAGE_KEY, id);
  } catch {
    // Storage may be full or disabled; the choice then lasts for this run.
  }
  try {
    globalThis.document?.documentElement?.setAttribute('lang', id);
  } catch {
    // No document (tests, workers): nothing to mark.
  }
}

/** The text of `key` in `lang`: that catalog's own entry, else English, else the key itself. */
export function lookup(lang: LocaleId, key: string): string {
  const catalog = hasOwn(loaded, lang) ? loaded[lang] : undefined;
  if (catalog && hasOwn(catalog, key)) {
    const text = catalog[key];
    if (typeof text === 'string') return text;
  }
  if (hasOwn(en, key)) {
    const text = (en as Readonly<Record<string, unknown>>)[key];
    if (typeof text === 'string') return text;
  }
  return key;
}

const PLACEHOLDER = /\{(\w+)\}/g;

/**
 * Fills `{name}` placeholders from `params` in one pass. Inserted values are
 * plain text: they are neither scanned for further placeholders nor read as
 * replacement patterns. A placeholder without an own, defined parameter stays.
 */
export function format(text: string, params?: MessageParams): string {
  if (params === undefined || params === null) return text;
  return text.replace(PLACEHOLDER, (whole: string, name: string) => {
    if (!hasOwn(params, name)) return whole;
    const value = params[name];
    return value === undefined ? whole : String(value);
  });
}

/** Translates `key` in `lang`. */
export function translateIn(lang: LocaleId, key: string, params?: MessageParams): string {
  return format(lookup(lang, key), params);
}

/** True once the catalog of `id` is loaded. */
export function catalogLoaded(id: LocaleId): boolean {
  return hasOwn(loaded, id);
}

/**
 * Loads the catalog of `id` once; resolves to false when it could not be
 * loaded (lookups in that language then fall back to English).
 */
export function loadCatalog(id: LocaleId): Promise<boolean> {
  if (catalogLoaded(id)) return Promise.resolve(true);
  let pending = loading.get(id);
  if (!pending) {
    pending = catalogModules[id as Exclude<LocaleId, 'en'>]().then(
      (catalog) => {
        loaded[id] = catalog;
        if (id === current) currentTextsArrived.update((n) => n + 1);
        return true;
      },
      (err: unknown) => {
        loading.delete(id);
        console.warn(`i18n: the ${id} texts could not be loaded`, err);
        return false;
      },
    );
    loading.set(id, pending);
  }
  return pending;
}

let current: LocaleId = initialLocale();
const localeStore = writable<LocaleId>(current);
localeStore.subscribe((id) => {
  current = id;
  apply(id);
});

/** Resolves once the catalog of the language chosen at start-up is in (or failed to load). */
export const localeReady: Promise<void> = loadCatalog(current).then(() => undefined);

let lastRequest = 0;

/**
 * Makes `id` the language in use: at once when its catalog is loaded,
 * else as soon as it is (the returned promise resolves then). When another
 * language is chosen meanwhile, the later choice wins. An unknown id is
 * refused and changes nothing.
 */
export function setLocale(id: string): Promise<void> {
  if (!isLocaleId(id)) throw new RangeError(`Unknown language: ${String(id)}`);
  const request = ++lastRequest;
  if (catalogLoaded(id)) {
    localeStore.set(id);
    return Promise.resolve();
  }
  return loadCatalog(id).then(() => {
    if (request === lastRequest) localeStore.set(id);
  });
}

/** The language in use. Its `set` is `setLocale`, so `bind:value={$locale}` also works. */
export const locale: Readable<LocaleId> & { set(id: string): void } = {
  subscribe: localeStore.subscribe,
  set: (id: string) => void setLocale(id),
};

/** The translator for the language in use; changes with `locale` (and when its texts arrive). */
export const t: Readable<Translator> = derived(
  [localeStore, currentTextsArrived],
  ([lang]): Translator =>
    (key, params) =>
      translateIn(lang, key, params),
);

/** Translates in the language in use at the moment of the call. */
export function translate(key: KeyArg, params?: MessageParams): string {
  return translateIn(current, key, params);
}
