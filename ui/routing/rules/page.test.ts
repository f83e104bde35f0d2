import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { json, startDaemon, type FakeDaemon } from '../../core/daemon/testkit';

let daemon: FakeDaemon;
let total = 0;

async function fresh() {
  vi.resetModules();
  const connection = await import('../../core/daemon/connection');
  const rules = await import('./page');
  const stores = await import('../../core/daemon/stores');
  connection.connectionState.set({ status: 'connected', host: daemon.host, username: null, password: null, isRemote: false });
  return { rules, stores };
}

function rule(n: number) {
  return { id: `r${n}`, scope: 'general', route: 'direct', pattern: { kind: 'domain_suffix', value: `d${n}.example` }, children: [] };
}

beforeAll(async () => {
  daemon = await startDaemon((req, res) => {
    const url = new URL(req.url, 'http://x');
    const offset = Number(url.searchParams.get('offset') ?? 0);
    const limit = Number(url.searchParams.get('limit') ?? total);
    const rules = [];
    for (let i = offset; i < Math.min(total, offset + limit); i++) rules.push(rule(i));
    json(res, 200, { rules, total, pending: url.searchParams.get('q') === 'pending' });
  });
});
afterAll(() => daemon.close());
beforeEach(() => {
  daemon.requests.length = 0;
});

describe('loadRulesPage', () => {
  it('asks for the page the paging stores point at, with the trimmed search', async () => {
    total = 120;
    const { rules, stores } = await fresh();
    rules.manualRulesPage.set(1);
    rules.manualRulesQuery.set('  pending ');
    await rules.loadRulesPage();
    expect(daemon.requests[0].url).toBe('/api/routing/rules?scope=general&q=pending&offset=50&limit=50');
    expect(get(stores.manualRoutingRules)).toHaveLength(50);
    expect(get(rules.manualRulesTotal)).toBe(120);
    expect(get(stores.manualRoutingRulesPending)).toBe(true);
  });

  it('a page past the end moves to the last page and loads it', async () => {
    total = 120;
    const { rules, stores } = await fresh();
    rules.manualRulesPage.set(rules.LAST_PAGE);
    await rules.loadRulesPage();
    expect(get(rules.manualRulesPage)).toBe(2);
    expect((get(stores.manualRoutingRules) as { id: string }[]).map((r) => r.id)).toEqual(
      Array.from({ length: 20 }, (_, i) => `r${100 + i}`),
    );
    total = 0;
    rules.manualRulesPage.set(3);
    await rules.loadRulesPage();
    expect(get(rules.manualRulesPage)).toBe(0);
    expect(get(stores.manualRoutingRules)).toEqual([]);
  });

  it('a failed load keeps what the stores held', async () => {
    total = 3;
    const { rules, stores } = await fresh();
    await rules.loadRulesPage();
    const before = get(stores.manualRoutingRules);
    const handle = daemon.handle;
    daemon.handle = (_req, res) => json(res, 500, { error: 'boom', code: 'internal' });
    await rules.loadRulesPage();
    daemon.handle = handle;
    expect(get(stores.manualRoutingRules)).toBe(before);
    expect(get(rules.manualRulesTotal)).toBe(3);
  });
});
