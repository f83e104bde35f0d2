// The chosen language and the translator every view uses.
//
// `locale` holds the language id; it starts from the value stored under
// `qel.locale`, else from the web view's preferred language, and every value
// it takes is written back to storage and to the document's `lang`.
// `t` follows `locale` so views re-render on a change; `translate` is for
// texts made once (alerts, the document title, the tray's unread line).

import { derived, writable, type Readable } from 'svelte/store';
import { en } from './en';
import { ja } from './ja';
import { zhHans } from './zh-Hans';
import { zhHant } from './zh-Hant';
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

/** Catalogs by language id. A catalog may lack keys at run time; lookups fall back. */
export const catalogs: Readonly<Record<LocaleId, Readonly<Partial<Record<string, string>>>>> = Object.freeze({
  en,
  ja,
  'zh-Hans': zhHans,
  'zh-Hant': zhHant,
});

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
  const catalog = hasOwn(catalogs, lang) ? catalogs[lang] : undefined;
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

let current: LocaleId = initialLocale();
const localeStore = writable<LocaleId>(current);
localeStore.subscribe((id) => {
  current = id;
  apply(id);
});

/** Makes `id` the language in use. An unknown id is refused and changes nothing. */
export function setLocale(id: string): void {
  if (!isLocaleId(id)) throw new RangeError(`Unknown language: ${String(id)}`);
  localeStore.set(id);
}

/** The language in use. Its `set` is `setLocale`, so `bind:value={$locale}` also works. */
export const locale: Readable<LocaleId> & { set(id: string): void } = {
  subscribe: localeStore.subscribe,
  set: setLocale,
};

/** The translator for the language in use; changes with `locale`. */
export const t: Readable<Translator> = derived(localeStore, (lang): Translator => (key, params) => translateIn(lang, key, params));

/** Translates in the language in use at the moment of the call. */
export function translate(key: KeyArg, params?: MessageParams): string {
  return translateIn(current, key, params);
}
