import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { setLocale } from '../../i18n';
import { connectionState } from '../../core/daemon/connection';
import { json, startDaemon, type FakeDaemon } from '../../core/daemon/testkit';
import type { RoutingRule } from '../../core/daemon/types';
import { countEntries, IncompleteListError, listText, loadWholeList } from './ruleList';

setLocale('en');

const rule = (id: string, value: string): RoutingRule => ({
  id,
  scope: 'general',
  route: 'direct',
  pattern: { kind: 'domain_suffix', value },
  children: [],
});

describe('countEntries', () => {
  it.each([
    ['', 0],
    ['example.com', 1],
    ['example.com\n\n   # office\n  example.org  ', 2],
    ['a.example\r\nb.example\r\n', 2],
    ['#only\n#comments\n', 0],
    ['\t \n  \r\n', 0],
    ['a.example # trailing note\n', 1],
    ['  #x\n x#\n', 1],
    ['10.0.0.0/8\n192.168.1.1\n\u00a0\n\u3000fd00::/8', 3],
    ['one\rtwo', 1],
  ])('%j counts %i', (text, n) => {
    expect(countEntries(text)).toBe(n);
  });

  it('counts a list of 50,000 lines', () => {
    const text = Array.from({ length: 50_000 }, (_, i) => (i % 10 === 0 ? `# ${i}` : `d${i}.example`)).join('\n');
    expect(countEntries(text)).toBe(45_000);
  });
});

describe('listText', () => {
  it.each([
    [[], ''],
    [['b.example', 'a.example'], 'a.example\nb.example'],
    // By character codes: digits before capitals before small letters, shorter first.
    [['b', 'B', '1', 'a.b', 'a', 'a-b'], '1\nB\na\na-b\na.b\nb'],
    [['10.0.0.0/8', '9.9.9.9', '192.168.0.0/16', '10.0.0.0/16'], '10.0.0.0/16\n10.0.0.0/8\n192.168.0.0/16\n9.9.9.9'],
  ])('%j reads %j', (values, text) => {
    expect(listText(values.map((v, i) => rule(`r${i}`, v)))).toBe(text);
  });
});

describe('loadWholeList', () => {
  let daemon: FakeDaemon;
  let list: RoutingRule[] = [];
  let cap = 1000;
  let failAt: number | null = null;
  // Changes the list just before the page at `offset` is answered.
  let changeAt: { offset: number; times: number } | null = null;

  beforeAll(async () => {
    daemon = await startDaemon((req, res) => {
      const url = new URL(req.url!, 'http://x');
      const offset = Number(url.searchParams.get('offset') ?? 0);
      const limit = Math.min(Number(url.searchParams.get('limit') ?? Infinity), cap);
      if (offset === failAt) return json(res, 500, { error: `page at ${offset} failed`, code: 'internal' });
      if (changeAt && changeAt.offset === offset && changeAt.times > 0) {
        changeAt.times--;
        list = [rule(`new${list.length}`, `new${list.length}.example`), ...list];
      }
      json(res, 200, { rules: list.slice(offset, offset + limit), total: list.length });
    });
    connectionState.set({ status: 'connected', host: daemon.host, username: null, password: null, isRemote: false });
  });
  afterAll(() => daemon.close());
  beforeEach(() => {
    daemon.requests.length = 0;
    list = Array.from({ length: 2500 }, (_, i) => rule(`r${i}`, `d${i}.example`));
    cap = 1000;
    failAt = null;
    changeAt = null;
  });

  const choice = { scope: 'general', route: 'direct', kind: 'domain_suffix' } as const;
  const urls = () => daemon.requests.map((r) => r.url).sort();

  it('asks once without offset and limit when the answer holds the whole list', async () => {
    cap = 5000;
    expect(await loadWholeList(choice)).toHaveLength(2500);
    expect(urls()).toEqual(['/api/routing/rules?scope=general&route=direct&kind=domain_suffix']);
  });

  it('pages on in answers of the first answer size until every rule is read', async () => {
    const rules = await loadWholeList(choice);
    expect(rules.map((r) => r.id).sort()).toEqual(list.map((r) => r.id).sort());
    expect(urls()).toEqual([
      '/api/routing/rules?scope=general&route=direct&kind=domain_suffix',
      '/api/routing/rules?scope=general&route=direct&kind=domain_suffix&offset=1000&limit=1000',
      '/api/routing/rules?scope=general&route=direct&kind=domain_suffix&offset=2000&limit=1000',
    ]);
  });

  it('fails as a whole when any page fails', async () => {
    failAt = 2000;
    await expect(loadWholeList(choice)).rejects.toThrow('page at 2000 failed');
  });

  it('reads again when the list changed between pages, and gives up on a list that keeps changing', async () => {
    changeAt = { offset: 1000, times: 1 };
    const rules = await loadWholeList(choice);
    expect(rules).toHaveLength(2501);
    expect(new Set(rules.map((r) => r.id)).size).toBe(2501);

    changeAt = { offset: 1000, times: 10 };
    const e = await loadWholeList(choice).catch((x: unknown) => x);
    expect(e).toBeInstanceOf(IncompleteListError);
    expect((e as Error).message).toMatch(/^Only \d+ of \d+ rules could be read because the list kept changing\./);
  });
});
