import { describe, expect, it } from 'vitest';
import { translateIn, type Translator } from '../../i18n';
import type { AiActivityEntry, LearnedRoute } from '../../core/daemon/types';
import { ROUTE_LABELS, routeShown } from '../rules/labels';
import {
  activityRoute,
  activityRows,
  explanation,
  filterActivity,
  filterLearned,
  formatBytes,
  learnedKeys,
  metricsLine,
} from './texts';

const t: Translator = (key, params) => translateIn('en', key, params);

describe('byte texts', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [10 * 1024 - 1, '10.0 KB'],
    [10240, '10 KB'],
    [1024 * 1024 * 5.25, '5.3 MB'],
    [7.3e9, '6.8 GB'],
    [2 ** 40, '1.0 TB'],
    [2 ** 50, '1024 TB'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
    ['12', '0 B'],
  ])('%s bytes read %s', (bytes, shown) => {
    expect(formatBytes(bytes)).toBe(shown);
  });
});

describe('metrics line', () => {
  it.each([
    ['no metrics yet', null, ''],
    ['3 direct, 1 tunnel, 1536 bytes', { direct_flows: 3, tunnel_flows: 1, direct_bytes: 1536, self_heals: 0, user_fixes: 0 }, '75% of sites direct (1.5 KB kept off the tunnel)'],
    ['only self-heals', { direct_flows: 0, tunnel_flows: 0, self_heals: 2, user_fixes: 0 }, '2 self-healed'],
    ['nothing at all', { direct_flows: 0, tunnel_flows: 0, direct_bytes: 0, self_heals: 0, user_fixes: 0 }, 'No traffic observed yet.'],
    ['an empty answer', {}, 'No traffic observed yet.'],
    [
      'all three parts',
      { direct_flows: 1, tunnel_flows: 2, direct_bytes: 500, self_heals: 4, user_fixes: 1 },
      '33% of sites direct (500 B kept off the tunnel) · 4 self-healed · 1 fixed by you',
    ],
    ['only tunnel flows', { direct_flows: 0, tunnel_flows: 9 }, '0% of sites direct (0 B kept off the tunnel)'],
  ])('%s', (_name, metrics, line) => {
    expect(metricsLine(t, metrics)).toBe(line);
  });
});

const entry = (host: string, more: Partial<AiActivityEntry> = {}): AiActivityEntry => ({ host, decision: 'tunnel', ...more });

describe('activity', () => {
  it('keeps the first entry of each site and stops at 50 rows', () => {
    const sixty = Array.from({ length: 60 }, (_, i) => entry(`h${i % 40}.example`, { ip: String(i) }));
    const rows = activityRows(sixty);
    expect(rows).toHaveLength(40);
    expect(rows.map((r) => r.ip)).toEqual(Array.from({ length: 40 }, (_, i) => String(i)));
    expect(activityRows(Array.from({ length: 200 }, (_, i) => entry(`s${i}`))).map((r) => r.host)).toEqual(
      Array.from({ length: 50 }, (_, i) => `s${i}`),
    );
    expect(activityRows([null, 3, entry(''), { decision: 'direct' }, entry('ok')])).toEqual([entry('ok')]);
    expect(activityRows(undefined)).toEqual([]);
  });

  it('shows the path actually taken, and labels reject, direct and the rest', () => {
    expect(activityRoute(entry('a', { decision: 'direct', actual_path: 'tunnel' }))).toBe('tunnel');
    expect(activityRoute(entry('a', { decision: 'direct' }))).toBe('direct');
    expect(activityRoute(entry('a', { decision: 'direct', actual_path: '' }))).toBe('direct');
    expect(['reject', 'direct', 'tunnel', 'other'].map((r) => t(ROUTE_LABELS[routeShown(r)]))).toEqual([
      'BLOCK',
      'Direct',
      'Via VPN',
      'Via VPN',
    ]);
  });

  it.each([
    ['ad blocker matching its own host', { source: 'ad_blocking', matched: 'ads.example', fallback_used: false }, 'Ad blocking'],
    ['another source as it comes, with the match', { source: 'geoip CN', matched: 'CN' }, 'geoip CN · CN'],
    ['a fallback', { source: 'prober', fallback_used: true }, 'prober · direct → tunnel fallback'],
    ['no source', { source: '', matched: 'x', fallback_used: true }, ''],
    ['markup stays text', { source: '<b>x</b>', matched: '<img src=x>' }, '<b>x</b> · <img src=x>'],
    ['a huge source held at 256', { source: 's'.repeat(100_000) }, `${'s'.repeat(255)}…`],
  ])('explains %s', (_name, fields, line) => {
    expect(explanation(t, entry('ads.example', fields))).toBe(line);
  });

  it('filters by site, lower-cased on both sides', () => {
    const rows = [entry('WWW.Example.COM'), entry('other.net')];
    expect(filterActivity(rows, '  EXAMPLE ').map((r) => r.host)).toEqual(['WWW.Example.COM']);
    expect(filterActivity(rows, 'example.com').map((r) => r.host)).toEqual(['WWW.Example.COM']);
    expect(filterActivity(rows, '')).toHaveLength(2);
    expect(filterActivity(rows, 'nothing')).toEqual([]);
  });
});

describe('learned routes', () => {
  const route = (kind: string, value: string, decision = 'tunnel') => ({ pattern: { kind, value }, decision }) as LearnedRoute;

  it('filters by value whatever the case, at most 100', () => {
    const list = [route('exact_domain', 'Ads.Example.NET', 'reject'), route('cidr', '10.0.0.0/8')];
    expect(filterLearned(list, 'ADS.example').map((l) => l.pattern.value)).toEqual(['Ads.Example.NET']);
    expect(filterLearned(list, 'zzz')).toEqual([]);
    expect(filterLearned(Array.from({ length: 150 }, (_, i) => route('cidr', `10.${i}.0.0/16`)), '')).toHaveLength(100);
  });

  it('keys each by kind and value, so one value of two kinds shows twice, and a repeat gets its own key', () => {
    const keys = learnedKeys([
      route('domain_suffix', 'example.com'),
      route('exact_domain', 'example.com'),
      route('domain_suffix', 'example.com'),
    ]);
    expect(new Set(keys).size).toBe(3);
    expect(keys[0]).not.toBe(keys[1]);
  });
});
