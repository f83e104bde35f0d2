import { afterEach, describe, expect, it } from 'vitest';
import { startSimulator, type Simulator } from './qeld-sim.mjs';

const running: Simulator[] = [];

async function start(): Promise<Simulator> {
  const sim = await startSimulator({ connectMs: 50, pingBatchMs: 5 });
  running.push(sim);
  return sim;
}

afterEach(async () => {
  await Promise.all(running.splice(0).map((s) => s.close()));
});

async function call(sim: Simulator, method: string, path: string, body?: unknown) {
  const res = await fetch(sim.url + path, {
    method,
    body: body === undefined ? undefined : JSON.stringify(body),
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    signal: AbortSignal.timeout(10_000),
  });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}

const values = (page: { rules: { pattern: { value: string } }[] }) => page.rules.map((r) => r.pattern.value);

describe('manual rules', () => {
  it('pages thousands of rules, caps one answer, and answers an offset past the end with no rules and the total', async () => {
    const sim = await start();
    sim.control.rules('clear');
    sim.control.rules('seed', { count: 5000 });
    sim.control.rules('options', { max_answer: 700 });
    const whole = await call(sim, 'GET', '/api/routing/rules?scope=general');
    expect(whole.body.total).toBe(5000);
    expect(whole.body.rules).toHaveLength(700);
    const page = await call(sim, 'GET', '/api/routing/rules?scope=general&offset=4950&limit=50');
    expect(page.body.rules).toHaveLength(50);
    expect(page.body.rules[49].id).toBe(sim.daemon.rules[4999].id);
    // The loader's "last page" request: a page index far past every page.
    const past = await call(sim, 'GET', `/api/routing/rules?scope=general&offset=${Number.MAX_SAFE_INTEGER * 50}&limit=50`);
    expect(past.body).toEqual({ rules: [], total: 5000, pending: true });
    expect((await call(sim, 'GET', '/api/routing/rules?offset=-1')).status).toBe(400);
  });

  it('searches ignoring case on both sides', async () => {
    const sim = await start();
    sim.daemon.routingRules.add({ scope: 'general', route: 'direct', pattern: { kind: 'exact_domain', value: 'Mixed.Example.ORG' } });
    for (const q of ['mixed.example.org', 'MIXED', 'ExAmPlE.oRg']) {
      const page = await call(sim, 'GET', `/api/routing/rules?q=${encodeURIComponent(q)}`);
      expect(values(page.body), q).toContain('Mixed.Example.ORG');
    }
  });

  it('fails the page at a given offset as often as asked, then answers it', async () => {
    const sim = await start();
    sim.control.rules('seed', { count: 3000 });
    sim.control.rules('fail-page', { offset: 1000, count: 2, status: 503, error: 'rules store busy' });
    const at = (offset: number) => call(sim, 'GET', `/api/routing/rules?scope=general&offset=${offset}`);
    expect((await at(0)).status).toBe(200);
    expect(await at(1000)).toEqual({ status: 503, body: { error: 'rules store busy', code: 'simulated' } });
    expect((await at(1000)).status).toBe(503);
    expect((await at(1000)).status).toBe(200);
    sim.control.rules('fail-page', {});
    expect((await at(0)).status).toBe(200);
    expect((await at(2000)).status).toBe(500);
  });

  it('keeps the last bulk text whole and replaces exactly that scope, route and kind', async () => {
    const sim = await start();
    const text = '# mine\r\n  b.example \n\na.example\n';
    expect((await call(sim, 'POST', '/api/routing/rules/bulk', { scope: 'ai_only', route: 'reject', kind: 'domain_suffix', text })).status).toBe(200);
    expect(sim.control.rules().last_bulk).toEqual({ scope: 'ai_only', route: 'reject', kind: 'domain_suffix', text });
    const list = await call(sim, 'GET', '/api/routing/rules?scope=ai_only&route=reject&kind=domain_suffix');
    expect(values(list.body).sort()).toEqual(['a.example', 'b.example']);
    // Other routes of the scope are untouched.
    expect((await call(sim, 'GET', '/api/routing/rules?scope=ai_only&route=tunnel')).body.total).toBe(1);
  });
});
