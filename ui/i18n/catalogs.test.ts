import { describe, expect, it } from 'vitest';
import { languages, loadCatalog, lookup, type LocaleId } from './index';
import { en } from './en';
import { ja } from './ja';
import { zhHans } from './zh-Hans';
import { zhHant } from './zh-Hant';

const catalogs: Readonly<Record<LocaleId, Readonly<Partial<Record<string, string>>>>> = { en, ja, 'zh-Hans': zhHans, 'zh-Hant': zhHant };
const ids = Object.keys(catalogs) as LocaleId[];
const placeholders = (text: string): string[] => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]!).sort();
const groupOf = (key: string): string => key.slice(0, key.indexOf('.'));

describe('catalogs', () => {
  it('offers the four languages in order, each with a catalog that loads', async () => {
    expect(languages.map((l) => [l.id, l.label])).toEqual([
      ['en', 'English'],
      ['ja', '日本語'],
      ['zh-Hans', '简体中文'],
      ['zh-Hant', '繁體中文'],
    ]);
    expect(ids).toEqual(languages.map((l) => l.id));
    for (const { id } of languages) {
      expect(await loadCatalog(id), id).toBe(true);
      expect(lookup(id, 'nav.servers'), id).toBe(catalogs[id]['nav.servers']);
    }
  });

  it('hold the same keys in the same order, with the same placeholders and no empty text', () => {
    const reference = Object.keys(catalogs.en);
    const problems: string[] = [];
    for (const id of ids) {
      const catalog = catalogs[id];
      const keys = Object.keys(catalog);
      for (const key of reference) if (!keys.includes(key)) problems.push(`${id}: missing ${key}`);
      for (const key of keys) if (!reference.includes(key)) problems.push(`${id}: extra ${key}`);
      if (problems.length === 0) expect(keys, id).toEqual(reference);
      for (const key of keys) {
        const text = catalog[key];
        if (typeof text !== 'string' || text.trim() === '') {
          problems.push(`${id}: empty ${key}`);
          continue;
        }
        const want = placeholders(catalogs.en[key]!).join(',');
        const got = placeholders(text).join(',');
        if (got !== want) problems.push(`${id}: ${key} has {${got}} instead of {${want}}`);
        // A brace outside a well-formed placeholder is a typo that would show on screen.
        if (/[{}]/.test(text.replace(/\{\w+\}/g, ''))) problems.push(`${id}: stray brace in ${key}`);
      }
    }
    expect(problems).toEqual([]);
  });

  it('have 481 keys in 40 contiguous groups of the expected sizes', () => {
    const expected: [string, number][] = [
      ['repair', 35], ['update', 19], ['nav', 5], ['support', 33], ['killSwitch', 4],
      ['appearance', 10], ['graphics', 8], ['logs', 13], ['outbounds', 15], ['connect', 5],
      ['status', 6], ['sidebar', 11], ['state', 2], ['settings', 17], ['optimization', 6],
      ['about', 6], ['capture', 6], ['restore', 2], ['lanproxy', 3], ['dns', 7],
      ['lan', 11], ['router', 15], ['rules', 57], ['pager', 3], ['ai', 29],
      ['account', 6], ['sub', 15], ['conn', 8], ['remote', 9], ['servers', 29],
      ['chrome', 6], ['a11y', 3], ['app', 1], ['common', 4], ['mode', 12],
      ['rocket', 21], ['homeserver', 9], ['clock', 8], ['devices', 7], ['adBlocking', 15],
    ];
    const runs: [string, number][] = [];
    for (const key of Object.keys(catalogs.en)) {
      expect(key).toMatch(/^[A-Za-z0-9]+(\.[A-Za-z0-9_]+)+$/);
      const last = runs[runs.length - 1];
      if (last && last[0] === groupOf(key)) last[1]++;
      else runs.push([groupOf(key), 1]);
    }
    expect(runs).toEqual(expected);
    expect(runs.length).toBe(40);
    expect(Object.keys(catalogs.en).length).toBe(481);
  });

  it('use only the known placeholder names', () => {
    const known = new Set([
      'ago', 'bytes', 'channel', 'count', 'country', 'date', 'direct', 'from', 'host', 'http', 'ip',
      'list', 'mode', 'msg', 'n', 'name', 'pct', 'port', 'reject', 'seconds', 'servers', 'socks',
      'state', 'subnets', 'suffix', 'time', 'to', 'total', 'tunnel', 'used', 'version',
    ]);
    const used = new Set(Object.values(catalogs.en).flatMap((text) => placeholders(text!)));
    expect([...used].filter((name) => !known.has(name))).toEqual([]);
    expect(used.size).toBe(known.size);
  });

  it('keep product and technical terms untranslated', () => {
    const same: [string, string][] = [
      ['capture.proxyOnly', 'Proxy Only'],
      ['rules.kindCidr', 'IP / CIDR'],
      ['rules.kindCidrShort', 'CIDR'],
      ['servers.sortPing', 'Ping'],
      ['servers.elite', 'Elite'],
      ['adBlocking.light', 'Light'],
      ['adBlocking.pro', 'Pro'],
    ];
    for (const id of ids) {
      for (const [key, text] of same) expect(catalogs[id][key], `${id} ${key}`).toBe(text);
      expect(catalogs[id]['rocket.urlPlaceholder'], id).toBe(catalogs.en['rocket.urlPlaceholder']);
    }
    expect(catalogs.ja['router.dnsTitle']).toBe('LAN DNS');
  });

  it('give the shared texts of the common group', () => {
    expect([catalogs.en['common.failed'], catalogs.en['common.username'], catalogs.en['common.password'], catalogs.en['common.remove']])
      .toEqual(['Failed: {msg}', 'Username', 'Password', 'Remove']);
  });

  it('translate every key away from English in the CJK catalogs, except names and terms', () => {
    // A text left in English is the usual slip when a key is added.
    const keptOnPurpose = new Set([
      'capture.proxyOnly', 'rules.kindCidr', 'rules.kindCidrShort', 'servers.sortPing', 'servers.elite',
      'adBlocking.light', 'adBlocking.pro', 'rocket.urlPlaceholder', 'router.dnsTitle', 'about.copyright',
      'status.countryMode',
    ]);
    for (const id of ['ja', 'zh-Hans', 'zh-Hant'] as const) {
      const stillEnglish = Object.entries(catalogs[id])
        .filter(([key, text]) => text === catalogs.en[key] && !keptOnPurpose.has(key))
        .map(([key]) => key);
      expect(stillEnglish, id).toEqual([]);
    }
  });
});
