import { afterEach, describe, expect, it } from 'vitest';
import { startSimulator, type SimOptions, type Simulator } from './qeld-sim.mjs';
import { parseLogLine } from '../ui/diagnostics/logs/parseLogLine';

const running: Simulator[] = [];

async function start(options: SimOptions = {}): Promise<Simulator> {
  const sim = await startSimulator({ connectMs: 50, pingBatchMs: 5, ...options });
  running.push(sim);
  return sim;
}

afterEach(async () => {
  await Promise.all(running.splice(0).map((s) => s.close()));
});

async function get(sim: Simulator, path: string, method = 'GET') {
  const res = await fetch(sim.url + path, { method, signal: AbortSignal.timeout(10_000) });
  return { status: res.status, body: await res.json() };
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

describe('logs', () => {
  it('grows each stream over time and answers one stream or all, oldest first', async () => {
    const sim = await start();
    let t = Date.now();
    sim.daemon.now = () => t;
    const before = (await get(sim, '/api/logs?stream=main')).body.lines.length;
    t += 60_000;
    sim.control.setState({ connected: true });
    t += 30_000;
    const main = (await get(sim, '/api/logs?stream=main')).body;
    expect(main.lines.length).toBeGreaterThan(before + 5);
    expect((await get(sim, '/api/logs?stream=home')).body.lines.every((l: string) => l.includes(' [home] '))).toBe(true);
    const flows = (await get(sim, '/api/logs?stream=flows')).body.lines;
    expect(flows.length).toBeGreaterThan(5);
    for (const line of flows) expect(line).toMatch(/^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d\.\d{6} from (tcp|udp):\S+ accepted (tcp|udp):\S+ \[.+\]$/);

    const all = (await get(sim, '/api/logs')).body;
    expect(all.lines.length).toBeGreaterThan(main.lines.length);
    const stamps = all.lines.map((l: string) => l.slice(0, 26));
    expect([...stamps].sort()).toEqual(stamps);
    expect(Array.isArray(all.context)).toBe(true);
    expect((await get(sim, '/api/logs?stream=nope')).status).toBe(400);
  });

  it('takes exact lines, fills a busy stream and answers as many lines as asked', async () => {
    const sim = await start();
    sim.control.diagnostics('logs/append', { stream: 'main', lines: ['<b>not html</b>', 'no stamp'], stamp: false });
    let lines = (await get(sim, '/api/logs?stream=main')).body.lines;
    expect(lines.slice(-2)).toEqual(['<b>not html</b>', 'no stamp']);

    sim.control.diagnostics('logs/options', { keep: 10_000, answer_lines: 10_000 });
    sim.control.diagnostics('logs/fill', { stream: 'flows', count: 10_000 });
    lines = (await get(sim, '/api/logs?stream=flows')).body.lines;
    expect(lines).toHaveLength(10_000);
    expect(() => sim.control.diagnostics('logs/fill', { stream: 'other', count: 1 })).toThrow(/stream/);
  });

  it('writes every kind of line the logs view colours', async () => {
    const sim = await start();
    sim.control.setState({ connected: true });
    sim.control.diagnostics('logs/options', { keep: 3000, answer_lines: 3000 });
    for (const stream of ['main', 'flows', 'home']) sim.control.diagnostics('logs/fill', { stream, count: 1500 });
    const classes = new Set<string | null>();
    let unstamped = 0;
    for (const line of (await get(sim, '/api/logs')).body.lines) {
      const parsed = parseLogLine(line);
      if (parsed.rows[0].segments[0].cls !== 'ts') unstamped += 1;
      for (const row of parsed.rows) for (const s of row.segments) classes.add(s.cls);
    }
    expect(unstamped).toBe(0);
    expect([...classes].sort()).toEqual(
      [
        null, 'ts', 'proto-tcp', 'proto-udp', 'addr', 'arrow', 'bracket', 'tag', 'ai', 'err', 'warn', 'ok', 'info', 'dim',
        'tag-tun', 'tag-socks', 'tag-http', 'tag-api', 'tag-proxy', 'tag-direct', 'tag-block', 'tag-dns', 'tag-other',
      ].sort(),
    );
  });

  it('holds the answers of one stream only', async () => {
    const sim = await start();
    sim.control.diagnostics('logs/delay', { stream: 'flows', ms: 1500, count: 1 });
    const began = Date.now();
    const order: string[] = [];
    const slow = get(sim, '/api/logs?stream=flows').then(() => order.push('flows'));
    await get(sim, '/api/logs?stream=main').then(() => order.push('main'));
    await slow;
    expect(order).toEqual(['main', 'flows']);
    expect(Date.now() - began).toBeGreaterThanOrEqual(1450);
    // Only one answer was held.
    const again = Date.now();
    await get(sim, '/api/logs?stream=flows');
    expect(Date.now() - again).toBeLessThan(1400);
  });
});

describe('outbounds', () => {
  it('moves counters and states while connected, and answers extra and repeated tags on request', async () => {
    const sim = await start();
    let t = Date.now();
    sim.daemon.now = () => t;
    const idle = (await get(sim, '/api/outbounds')).body.outbounds;
    expect(idle.map((o: { tag: string }) => o.tag)).toEqual(['direct', 'block']);

    sim.control.setState({ connected: true });
    const seen = new Set<string>();
    let first = null;
    let last = null;
    for (let i = 0; i < 60; i++) {
      t += 5000;
      const list = (await get(sim, '/api/outbounds')).body.outbounds;
      for (const o of list) seen.add(o.status);
      first ??= list;
      last = list;
    }
    expect(seen).toEqual(new Set(['ok', 'degraded', 'cooldown']));
    const primary = (l: any[]) => l.find((o) => o.tag.endsWith('-1'));
    expect(primary(last).successes).toBeGreaterThan(primary(first).successes);
    expect(primary(last).downlink).toBeGreaterThan(primary(first).downlink);

    sim.control.diagnostics('outbounds', { extra: 500, duplicate_tags: true });
    const many = (await get(sim, '/api/outbounds')).body.outbounds;
    expect(many.length).toBeGreaterThan(500);
    const tags = many.map((o: { tag: string }) => o.tag);
    expect(new Set(tags).size).toBeLessThan(tags.length);

    sim.control.diagnostics('outbounds', { list: [] });
    expect((await get(sim, '/api/outbounds')).body.outbounds).toEqual([]);
  });
});

describe('driver repair', () => {
  const finish = async (sim: Simulator) => {
    for (let i = 0; i < 100; i++) {
      const r = (await get(sim, '/api/driver-repair')).body;
      if (r.status !== 'running') return r;
      await sleep(20);
    }
    throw new Error('the repair did not finish');
  };

  it('ends with the result asked for', async () => {
    const sim = await start({ platform: 'windows', timing: { repairPhaseMs: 5 } });
    for (const result of ['failed', 'restart_required', 'in_use', 'interrupted', 'repaired']) {
      sim.control.diagnostics('repair', { result, connection_verified: false });
      const started = (await get(sim, '/api/driver-repair', 'POST')).body;
      const done = await finish(sim);
      expect(done).toMatchObject({ attempt_id: started.attempt_id, status: result });
      expect(done.finished_at).not.toBe('');
      if (result === 'repaired') expect(done).toMatchObject({ driver_verified: true, connection_verified: false });
      if (result === 'in_use') expect(done.phase).toBe('checking_apps');
    }
    sim.control.diagnostics('repair', { omit_finished: true });
    await get(sim, '/api/driver-repair', 'POST');
    expect('finished_at' in (await finish(sim))).toBe(false);
  });

  it('refuses a start on request and goes away during a phase', async () => {
    const sim = await start({ platform: 'windows', timing: { repairPhaseMs: 100 } });
    sim.control.diagnostics('repair', { refuse: 'Another repair is pending a restart' });
    const refused = await get(sim, '/api/driver-repair', 'POST');
    expect(refused).toEqual({ status: 400, body: { error: 'Another repair is pending a restart', code: 'repair_refused' } });

    sim.control.diagnostics('repair', { refuse: null, restart_at: 'starting_service', restart_ms: 500 });
    await get(sim, '/api/driver-repair', 'POST');
    let failedReads = 0;
    let done = null;
    for (let i = 0; i < 400 && !done; i++) {
      try {
        const r = (await get(sim, '/api/driver-repair')).body;
        if (r.status !== 'running') done = r;
      } catch {
        failedReads += 1;
      }
      await sleep(20);
    }
    expect(failedReads).toBeGreaterThan(0);
    expect(done?.status).toBe('repaired');
  });
});
