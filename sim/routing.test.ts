// The stand-in's routing and ad blocking: traffic that moves the AI routing
// activity and metrics, the controls that shape them, Rocket downloads that
// fail or come back incomplete, and blocklist preparations that fail.
import { afterEach, describe, expect, it } from 'vitest';
import { startSimulator, type Simulator } from './qeld-sim.mjs';

const running: Simulator[] = [];

async function start(): Promise<Simulator> {
  const sim = await startSimulator({ connectMs: 20, timing: { changeMs: 10, downloadMs: 10, flowMs: 20 } });
  running.push(sim);
  return sim;
}

afterEach(async () => {
  await Promise.all(running.splice(0).map((s) => s.close()));
});

async function call(sim: Simulator, method: string, path: string, body?: unknown) {
  const res = await fetch(sim.url + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(5000),
  });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

describe('AI routing', () => {
  it('records visits and moves the metrics only while connected, and can be frozen', async () => {
    const sim = await start();
    const metrics = async () => (await call(sim, 'GET', '/api/ai-routing/metrics')).body;
    const flows = (m: { direct_flows: number; tunnel_flows: number }) => m.direct_flows + m.tunnel_flows;
    const idle = await metrics();
    await sleep(80);
    expect(flows(await metrics())).toBe(flows(idle));
    sim.control.setState({ connected: true });
    await sleep(120);
    const moved = await metrics();
    expect(flows(moved)).toBeGreaterThan(flows(idle));
    const entries = (await call(sim, 'GET', '/api/ai-routing/activity')).body.entries;
    expect(entries.length).toBeGreaterThan(30);
    expect(Object.keys(entries[0]).sort()).toEqual(['actual_path', 'decision', 'fallback_used', 'fixable', 'host', 'ip', 'matched', 'source']);
    // In AI routing the prober learns from what it sees.
    sim.control.setState({ routing_mode: 'ai_routing', ai: { learned: [] } });
    let learnedNow: { pattern: { kind: string } }[] = [];
    for (let i = 0; i < 60 && learnedNow.length === 0; i++) {
      await sleep(50);
      learnedNow = (await call(sim, 'GET', '/api/ai-routing/learned')).body;
    }
    expect(learnedNow.length).toBeGreaterThan(0);
    expect(learnedNow[0].pattern.kind).toBe('exact_domain');
    sim.control.setState({ ai: { still: true } });
    const frozen = flows(await metrics());
    await sleep(80);
    expect(flows(await metrics())).toBe(frozen);
  });

  it('fills the activity with N sites (with repeats) and the learned list with N routes', async () => {
    const sim = await start();
    sim.control.setState({ ai: { activity_hosts: 200, learned_count: 100 } });
    const entries: { host: string }[] = (await call(sim, 'GET', '/api/ai-routing/activity')).body.entries;
    expect(new Set(entries.map((e) => e.host)).size).toBe(200);
    expect(entries.length).toBeGreaterThan(200);
    const learned = (await call(sim, 'GET', '/api/ai-routing/learned')).body;
    expect(learned).toHaveLength(100);
    expect(new Set(learned.map((l: { decision: string }) => l.decision))).toEqual(new Set(['tunnel', 'direct', 'reject']));
    expect((await call(sim, 'POST', '/__sim/state', { ai: { activity_hosts: -1 } })).status).toBe(400);
  });

  it('forgets every learned route of a value, whatever its kind', async () => {
    const sim = await start();
    sim.control.setState({
      ai: {
        learned: [
          { pattern: { kind: 'domain_suffix', value: 'x.example' }, decision: 'tunnel' },
          { pattern: { kind: 'exact_domain', value: 'x.example' }, decision: 'direct' },
          { pattern: { kind: 'cidr', value: '10.0.0.0/8' }, decision: 'reject' },
        ],
      },
    });
    expect((await call(sim, 'DELETE', '/api/ai-routing/learned/one', { host: 'x.example' })).body).toEqual({ removed: 2 });
    expect((await call(sim, 'DELETE', '/api/ai-routing/learned/one', { host: 'x.example' })).status).toBe(404);
  });
});

describe('Rocket configs', () => {
  it('reports failed referenced lists as told, and downloads that fail until cleared', async () => {
    const sim = await start();
    sim.control.setState({ rocket: { failing_rule_sets: 2 } });
    const added = (await call(sim, 'POST', '/api/rocket', { url: 'https://lists.example/a.conf' })).body;
    expect(added.rule_sets_failed).toHaveLength(2);
    sim.control.setState({ rocket: { failing_rule_sets: null, fail_download: 'Download failed: HTTP 503' } });
    expect(await call(sim, 'POST', '/api/rocket/refresh', { id: added.id })).toEqual({
      status: 502,
      body: { error: 'Download failed: HTTP 503', code: 'download_failed' },
    });
    sim.control.setState({ rocket: { fail_download: null } });
    expect((await call(sim, 'POST', '/api/rocket/refresh', { id: added.id })).body.rule_sets_failed).toEqual([]);
    sim.control.setState({ rocket: { configs: [{ name: 'Seeded', tunnel_rules: 1 }], active_id: null } });
    const list = (await call(sim, 'GET', '/api/rocket')).body;
    expect(list.configs.map((c: { name: string; tunnel_rules: number }) => [c.name, c.tunnel_rules])).toEqual([['Seeded', 1]]);
  });
});

describe('ad blocking', () => {
  it('fails a tier\'s preparation the given number of times, and list downloads until cleared', async () => {
    const sim = await start();
    sim.control.setState({ ad_blocking: { fail_prepare: 'pro', times: 1 } });
    expect((await call(sim, 'POST', '/api/ad-blocking/prepare', { preset: 'pro' })).status).toBe(502);
    expect((await call(sim, 'POST', '/api/ad-blocking/prepare', { preset: 'pro' })).body).toMatchObject({ preset: 'pro', ready: true });
    sim.control.setState({ ad_blocking: { fail_download: 'Blocklist server unreachable' } });
    expect((await call(sim, 'POST', '/api/ad-blocking', { preset: 'light' })).status).toBe(502);
    expect((await call(sim, 'GET', '/api/ad-blocking')).body.preset).toBe('off');
    expect((await call(sim, 'POST', '/api/ad-blocking', { preset: 'off' })).status).toBe(200);
    sim.control.setState({ ad_blocking: { fail_download: null } });
    expect((await call(sim, 'POST', '/api/ad-blocking', { preset: 'light' })).body).toMatchObject({ preset: 'light', domains: 48213 });
  });
});
