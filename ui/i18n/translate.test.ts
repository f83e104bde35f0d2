import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { format, languageForTag, initialLocale, loadCatalog, locale, lookup, setLocale, t, translate, translateIn } from './index';
import { ja as jaCatalog } from './ja';

beforeAll(async () => {
  for (const id of ['ja', 'zh-Hans', 'zh-Hant'] as const) expect(await loadCatalog(id)).toBe(true);
});

describe('lookup', () => {
  const ja = jaCatalog as Record<string, string>;
  const saved = ja['servers.home']!;
  afterEach(() => {
    ja['servers.home'] = saved;
  });

  it('falls back to English, then to the key itself', () => {
    delete ja['servers.home'];
    expect(lookup('ja', 'servers.home')).toBe('Home');
    expect(lookup('ja', 'nav.servers')).toBe('サーバー');
    expect(lookup('zh-Hant', 'no.such.key')).toBe('no.such.key');
    // Keys made from daemon values that no catalog knows show as the dotted key.
    expect(translateIn('en', 'repair.phase.flashing_firmware')).toBe('repair.phase.flashing_firmware');
  });

  it.each([
    'constructor', '__proto__', 'toString', 'hasOwnProperty', 'valueOf', '__defineGetter__', 'isPrototypeOf',
  ])('finds only the catalogs own keys, not %s', (key) => {
    for (const lang of ['en', 'ja', 'zh-Hans', 'zh-Hant'] as const) expect(lookup(lang, key)).toBe(key);
    expect(translateIn('ja', key, { msg: 'x' })).toBe(key);
  });
});

describe('format', () => {
  it.each([
    ['no parameters keeps placeholders', 'Failed: {msg}', undefined, 'Failed: {msg}'],
    ['a parameter fills its placeholder', 'Failed: {msg}', { msg: 'x' }, 'Failed: x'],
    ['an unrelated parameter leaves it', 'Failed: {msg}', { other: 'x' }, 'Failed: {msg}'],
    ['an undefined parameter leaves it', 'Failed: {msg}', { msg: undefined }, 'Failed: {msg}'],
    ['numbers, null and booleans as text', '{a}|{b}|{c}|{d}|{e}', { a: 42, b: 1.5, c: null, d: false, e: -0 }, '42|1.5|null|false|0'],
    ['repeated and adjacent placeholders', '{n}{n} {from}–{to} of {total}', { n: 1, from: 11, to: 20, total: 95 }, '11 11–20 of 95'],
    ['replacement patterns stay literal', 'Failed: {msg}', { msg: "$& $1 $$ $` $' $<x>" }, "Failed: $& $1 $$ $` $' $<x>"],
    ['a value is not expanded again', '{a} and {b}', { a: '{b}', b: '{a}' }, '{b} and {a}'],
    ['a value naming itself stays as given', 'Failed: {msg}', { msg: '{msg}' }, 'Failed: {msg}'],
    ['inherited names are not parameters', '{constructor} {toString} {__proto__}', {}, '{constructor} {toString} {__proto__}'],
    ['malformed braces are plain text', '{ msg } {msg-x} {} {{msg}}', { msg: 'v' }, '{ msg } {msg-x} {} {v}'],
    ['names are letters, digits and underscores', '{a_1} {B2}', { a_1: 'x', B2: 'y' }, 'x y'],
  ] as const)('%s', (_name, text, params, want) => {
    expect(format(text, params)).toBe(want);
  });

  it('treats an own parameter named like a prototype member as a parameter', () => {
    expect(format('{constructor} {toString}', { constructor: 'c', toString: 't' })).toBe('c t');
  });

  it('translates with parameters in each language', () => {
    expect(translateIn('en', 'common.failed', { msg: 'timeout' })).toBe('Failed: timeout');
    expect(translateIn('zh-Hans', 'support.unread', { count: 3 })).toBe('3 条未读消息');
    expect(translateIn('ja', 'repair.elapsed', { seconds: 12 })).toBe('経過時間：12秒');
  });
});

describe('languageForTag', () => {
  it.each([
    ['ja-JP', 'ja'], ['ja', 'ja'], ['JA', 'ja'],
    ['zh-CN', 'zh-Hans'], ['zh', 'zh-Hans'], ['zh-Hans-CN', 'zh-Hans'], ['zh-SG', 'zh-Hans'],
    ['zh-TW', 'zh-Hant'], ['zh-Hant-HK', 'zh-Hant'], ['zh-MO', 'zh-Hant'], ['zh-hk', 'zh-Hant'], ['zh-Hant', 'zh-Hant'],
    ['zh_TW', 'zh-Hans'], ['zh-twx', 'zh-Hans'], ['zh-motw', 'zh-Hans'], ['zh-x.tw', 'zh-Hant'],
    ['en-GB', 'en'], ['de', 'en'], ['fr-CA', 'en'], ['', 'en'], [undefined, 'en'], [null, 'en'],
  ] as const)('%s gives %s', (tag, want) => {
    expect(languageForTag(tag)).toBe(want);
  });

  it('prefers a valid stored id, ignores an unknown one, and survives a failing tag read', () => {
    expect(initialLocale('zh-Hant', () => 'ja-JP')).toBe('zh-Hant');
    expect(initialLocale('fr', () => 'ja-JP')).toBe('ja');
    expect(initialLocale('ZH-HANT', () => 'en-US')).toBe('en');
    expect(initialLocale(null, () => undefined)).toBe('en');
    expect(
      initialLocale(null, () => {
        throw new Error('no navigator');
      }),
    ).toBe('en');
  });
});

describe('locale without a document', () => {
  afterEach(() => void setLocale('en'));

  it('switches t and translate together and refuses unknown ids', () => {
    void setLocale('en');
    const seen: string[] = [];
    const stop = t.subscribe((tr) => seen.push(tr('nav.servers')));
    void setLocale('zh-Hant');
    expect(translate('nav.servers')).toBe('伺服器');
    expect(() => setLocale('fr')).toThrow(/Unknown language: fr/);
    expect(() => locale.set('constructor')).toThrow(RangeError);
    expect(get(locale)).toBe('zh-Hant');
    stop();
    expect(seen).toEqual(['Servers', '伺服器']);
  });
});

describe('catalogs loaded on demand', () => {
  // A fresh module, as at start-up: only English is loaded.
  async function fresh(): Promise<typeof import('./index')> {
    vi.resetModules();
    return import('./index');
  }

  it('switch only once the texts are in, so no view shows two languages', async () => {
    const i18n = await fresh();
    expect(i18n.catalogLoaded('ja')).toBe(false);
    const seen: string[] = [];
    const stop = i18n.t.subscribe((tr) => seen.push(tr('nav.servers')));
    const done = i18n.setLocale('ja');
    expect(get(i18n.locale)).toBe('en');
    expect(i18n.translate('nav.servers')).toBe('Servers');
    await done;
    expect(get(i18n.locale)).toBe('ja');
    expect(i18n.translate('nav.servers')).toBe('サーバー');
    expect(seen.at(-1)).toBe('サーバー');
    expect(seen).not.toContain('伺服器');
    stop();
  });

  it('keep the last choice when an earlier one finishes loading later', async () => {
    const i18n = await fresh();
    const first = i18n.setLocale('zh-Hans');
    const second = i18n.setLocale('en');
    await Promise.all([first, second]);
    expect(get(i18n.locale)).toBe('en');
    // The catalog still arrived and serves later choices at once.
    expect(i18n.catalogLoaded('zh-Hans')).toBe(true);
    void i18n.setLocale('zh-Hans');
    expect(i18n.translate('nav.servers')).toBe('服务器');
  });
});
