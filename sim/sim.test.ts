import { afterEach, describe, expect, it } from 'vitest';
import http from 'node:http';
import { startSimulator, type SimOptions, type Simulator } from './qeld-sim.mjs';

const running: Simulator[] = [];

async function start(options: SimOptions = {}): Promise<Simulator> {
  const sim = await startSimulator({
    connectMs: 150,
    pingBatchMs: 5,
    timing: { changeMs: 20, downloadMs: 20, disconnectMs: 20 },
    ...options,
  });
  running.push(sim);
  return sim;
}

afterEach(async () => {
  await Promise.all(running.splice(0).map((s) => s.close()));
});

interface Answer {
  status: number;
  type: string;
  body: any;
}

async function call(sim: Simulator, method: string, path: string, body?: unknown, headers: Record<string, string> = {}): Promise<Answer> {
  const init: RequestInit = { method, headers: { ...headers }, signal: AbortSignal.timeout(5000) };
  if (body !== undefined) {
    init.body = JSON.stringify(body);
    (init.headers as Record<string, string>)['Content-Type'] = 'application/json';
  }
  const res = await fetch(sim.url + path, init);
  const text = await res.text();
  const type = res.headers.get('content-type') ?? '';
  return { status: res.status, type, body: type.includes('application/json') && text ? JSON.parse(text) : text };
}

const basic = (user: string, password: string) => ({ Authorization: `Basic ${Buffer.from(`${user}:${password}`).toString('base64')}` });

/** A raw request, so that Origin and preflight headers go out exactly as given. */
function raw(sim: Simulator, method: string, path: string, headers: Record<string, string>) {
  return new Promise<{ status: number; headers: http.IncomingHttpHeaders }>((resolve, reject) => {
    const req = http.request(sim.url + path, { method, headers }, (res) => {
      res.resume();
      res.on('end', () => resolve({ status: res.statusCode ?? 0, headers: res.headers }));
    });
    req.on('error', reject);
    req.end();
  });
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function until(probe: () => boolean, ms = 5000) {
  const end = Date.now() + ms;
  while (!probe()) {
    if (Date.now() > end) throw new Error('timed out');
    await sleep(5);
  }
}

describe('identity, CORS and authentication', () => {
  it('answers the preflight and echoes the origin of the app', async () => {
    const sim = await start({ user: 'root', password: 'secret' });
    const pre = await raw(sim, 'OPTIONS', '/api/support/messages', {
      Origin: 'qel://localhost',
      'Access-Control-Request-Method': 'POST',
      'Access-Control-Request-Headers': 'authorization,content-type,x-qel-support-client',
    });
    expect(pre.status).toBe(204);
    expect(pre.headers['access-control-allow-origin']).toBe('qel://localhost');
    const allowed = String(pre.headers['access-control-allow-headers']).toLowerCase();
    for (const h of ['authorization', 'content-type', 'x-qel-support-client']) expect(allowed).toContain(h);
    expect(String(pre.headers['access-control-allow-methods'])).toContain('PATCH');

    const refused = await raw(sim, 'GET', '/api/status', { Origin: 'http://example.test' });
    expect(refused.status).toBe(401);
    expect(refused.headers['access-control-allow-origin']).toBe('http://example.test');
    expect(refused.headers['www-authenticate']).toBeUndefined();
  });

  it('identifies itself without credentials and checks Basic auth elsewhere', async () => {
    const sim = await start({ user: 'root', password: 'pa:ss', platform: 'openwrt' });
    const id = await call(sim, 'GET', '/api/identify');
    expect(id.status).toBe(200);
    expect(id.body).toMatchObject({ name: 'qeld', platform: 'openwrt' });
    expect(typeof id.body.version).toBe('string');

    const cases: [Record<string, string>, number][] = [
      [{}, 401],
      [basic('root', 'wrong'), 401],
      [{ Authorization: 'Bearer x' }, 401],
      [basic('root', 'pa:ss'), 200],
    ];
    for (const [headers, status] of cases) {
      const res = await call(sim, 'GET', '/api/version', undefined, headers);
      expect(res.status, JSON.stringify(headers)).toBe(status);
      if (status === 401) expect(res.body).toMatchObject({ error: expect.any(String), code: 'unauthorized' });
    }
    const version = await call(sim, 'GET', '/api/version', undefined, basic('root', 'pa:ss'));
    expect(version.body).toMatchObject({ version: expect.any(String), distro: expect.stringContaining('OpenWrt'), arch: 'x86_64' });
  });

  it('locks a client out after five failures within a minute, then lets it in again', async () => {
    const sim = await start({ user: 'u', password: 'p', lockoutMs: 400 });
    for (let i = 0; i < 5; i++) expect((await call(sim, 'GET', '/api/version', undefined, basic('u', 'x'))).status).toBe(401);
    const locked = await call(sim, 'GET', '/api/version', undefined, basic('u', 'p'));
    expect(locked.status).toBe(429);
    expect(locked.body.error).toEqual(expect.any(String));
    expect((await call(sim, 'GET', '/api/identify')).status).toBe(200);
    await sleep(450);
    expect((await call(sim, 'GET', '/api/version', undefined, basic('u', 'p'))).status).toBe(200);
  });

  it('gives the stream of pings only with the same credentials as every other call', async () => {
    const sim = await start({ user: 'u', password: 'p', servers: 300 });
    const without = await fetch(`${sim.url}/api/ping`, { signal: AbortSignal.timeout(5000) });
    expect(without.status).toBe(401);
    await without.text();
    const auth = `Basic ${Buffer.from('u:p').toString('base64')}`;
    const res = await fetch(`${sim.url}/api/ping`, { headers: { Authorization: auth }, signal: AbortSignal.timeout(5000) });
    expect(res.status).toBe(200);
    await res.text();
  });
});

describe('servers', () => {
  it('has a seeded world of servers with the fields the views read', async () => {
    const sim = await start({ seed: 42 });
    const { body } = await call(sim, 'GET', '/api/servers');
    const servers = body.servers as any[];
    expect(servers.length).toBeGreaterThanOrEqual(300);
    expect(new Set(servers.map((s) => s.country)).size).toBeGreaterThanOrEqual(40);
    expect(new Set(servers.map((s) => s.id)).size).toBe(servers.length);
    for (const s of servers) {
      expect(s).toMatchObject({ id: expect.any(String), name: expect.any(String), is_favorite: expect.any(Boolean), is_home_node: expect.any(Boolean), is_elite: expect.any(Boolean) });
      expect(s.country).toMatch(/^[A-Z]{2}$/);
      expect(Math.abs(s.lat)).toBeLessThanOrEqual(90);
      expect(Math.abs(s.lon)).toBeLessThanOrEqual(180);
      expect(typeof s.download_limit).toBe('number');
      expect(s).not.toHaveProperty('base_latency');
    }
    expect(servers.some((s) => s.is_home_node)).toBe(true);
    expect(servers.some((s) => s.download_limit > 0)).toBe(true);
    expect(typeof body.last_refresh).toBe('number');

    const same = await start({ seed: 42 });
    expect((await call(same, 'GET', '/api/servers')).body.servers).toEqual(servers);
    const big = await start({ seed: 42, servers: 1000 });
    expect((await call(big, 'GET', '/api/servers')).body.servers.length).toBeGreaterThanOrEqual(1000);
  });

  it('streams one ping per server and then done, and remembers the results', async () => {
    const sim = await start({ seed: 3 });
    const ids = ((await call(sim, 'GET', '/api/servers')).body.servers as any[]).map((s) => s.id);
    const res = await fetch(`${sim.url}/api/ping`, { headers: { Origin: 'qel://localhost' }, signal: AbortSignal.timeout(10000) });
    expect(res.headers.get('content-type')).toContain('text/event-stream');
    expect(res.headers.get('access-control-allow-origin')).toBe('qel://localhost');
    const events = (await res.text()).split('\n\n').filter((b) => b.includes('event:'));
    const pings = events.filter((e) => e.startsWith('event: ping')).map((e) => JSON.parse(e.split('data: ')[1]));
    expect(events.at(-1)).toContain('event: done');
    expect(pings.map((p) => p.server_id).sort()).toEqual([...ids].sort());
    expect(pings.some((p) => p.latency_ms === null)).toBe(true);
    expect(pings.filter((p) => p.latency_ms !== null).every((p) => p.latency_ms > 0)).toBe(true);
    const after = (await call(sim, 'GET', '/api/servers')).body.pings;
    for (const p of pings) expect(after[p.server_id]).toBe(p.latency_ms);
  });

  it('stars servers and refuses unknown ones without changing anything', async () => {
    const sim = await start();
    const id = (await call(sim, 'GET', '/api/servers')).body.servers[5].id;
    expect((await call(sim, 'POST', '/api/servers/favorite', { server_id: id, favorite: true })).status).toBe(200);
    const bad: [unknown, number][] = [
      [{ server_id: 'nope', favorite: true }, 404],
      [{ server_id: id, favorite: 'yes' }, 400],
      [[1, 2], 400],
    ];
    for (const [body, status] of bad) expect((await call(sim, 'POST', '/api/servers/favorite', body)).status).toBe(status);
    const list = (await call(sim, 'GET', '/api/servers')).body.servers as any[];
    expect(list.find((s) => s.id === id).is_favorite).toBe(true);
  });
});

describe('connection', () => {
  it('connects after a moment, moves traffic and changes the state revision', async () => {
    const sim = await start({ connectMs: 300 });
    const before = (await call(sim, 'GET', '/api/status')).body;
    expect(before.state_revision).toBeGreaterThan(0);
    expect(before.connected).toBe(false);
    const servers = (await call(sim, 'GET', '/api/servers')).body.servers as any[];
    const target = servers.find((s) => s.id === sim.daemon.allServers.find((x: any) => !x.down && !x.is_home_node).id);

    const t0 = Date.now();
    const answer = await call(sim, 'POST', '/api/connect', { server_id: target.id });
    expect(Date.now() - t0).toBeGreaterThanOrEqual(280);
    expect(answer.body).toMatchObject({ connected: true, server_id: target.id, server_name: target.name });

    const status = (await call(sim, 'GET', '/api/status')).body;
    expect(status.state_revision).not.toBe(before.state_revision);
    expect(status).toMatchObject({ connected: true, last_server_id: target.id, capture_mode: 'tun', routing_mode: 'full_tunnel' });

    const ip = (await call(sim, 'GET', '/api/ip')).body;
    expect(ip.ipv4).toMatch(/^\d+\.\d+\.\d+\.\d+$/);
    await sleep(1100);
    const t1 = (await call(sim, 'GET', '/api/traffic')).body;
    await sleep(1050);
    const t2 = (await call(sim, 'GET', '/api/traffic')).body;
    expect(t2.downlink).toBeGreaterThan(t1.downlink);
    expect(t2.history.length).toBeGreaterThan(t1.history.length);
    expect(t2.history.at(-1)).toMatchObject({ ts: expect.any(Number), up: expect.any(Number), down: expect.any(Number) });

    const off = await call(sim, 'POST', '/api/disconnect');
    expect(off.body.connected).toBe(false);
    expect((await call(sim, 'GET', '/api/traffic')).body.uplink).toBeNull();
  });

  it('connects automatically within the region and reports it', async () => {
    const sim = await start();
    expect((await call(sim, 'POST', '/api/auto', { region: 'mars' })).status).toBe(400);
    expect((await call(sim, 'POST', '/api/auto', { region: 'jp' })).body).toEqual({ region: 'jp' });
    const answer = (await call(sim, 'POST', '/api/connect', { auto: true })).body;
    expect(answer).toMatchObject({ connected: true, auto_server: true, auto_region: 'jp', auto_fallback: false });
    expect(answer.server_id).toMatch(/^jp-/);
  });

  it('refuses unknown servers and tells an unreachable location apart', async () => {
    const sim = await start();
    const unknown = await call(sim, 'POST', '/api/connect', { server_id: 'xx-nowhere-01' });
    expect(unknown.status).toBe(404);
    expect(unknown.body).toMatchObject({ error: expect.stringContaining('xx-nowhere-01'), code: 'unknown_server' });
    expect((await call(sim, 'POST', '/api/connect', {})).status).toBe(400);
    const down = sim.daemon.allServers.find((s: any) => s.down);
    const failed = await call(sim, 'POST', '/api/connect', { server_id: down.id });
    expect(failed.status).toBe(502);
    expect(failed.body.error).toMatch(/Proxy at .* not ready after/);
    expect((await call(sim, 'GET', '/api/status')).body.connected).toBe(false);
  });
});

describe('test controls', () => {
  it('fails, garbles and delays the next calls, then answers normally', async () => {
    const sim = await start();
    sim.control.fail({ status: 503, error: 'busy', code: 'busy' });
    expect(await call(sim, 'GET', '/api/status')).toMatchObject({ status: 503, body: { error: 'busy', code: 'busy' } });
    expect((await call(sim, 'GET', '/api/status')).status).toBe(200);

    sim.control.fail({ status: 500, path: '/api/connect' });
    expect((await call(sim, 'POST', '/api/connect', { server_id: 'us-new-01' })).status).toBe(500);
    expect(sim.control.requests().at(-1)).toMatchObject({ method: 'POST', path: '/api/connect', body: { server_id: 'us-new-01' } });

    sim.control.fail({ status: 404, path: '/api/identify' });
    expect((await call(sim, 'GET', '/api/version')).status).toBe(200);
    expect((await call(sim, 'GET', '/api/identify')).status).toBe(404);

    sim.control.garble({});
    const garbled = await call(sim, 'GET', '/api/status').catch((e) => e);
    expect(garbled).toBeInstanceOf(SyntaxError);

    sim.control.delay({ ms: 250, count: 1 });
    const t0 = Date.now();
    await call(sim, 'GET', '/api/status');
    expect(Date.now() - t0).toBeGreaterThanOrEqual(240);
    const t1 = Date.now();
    await call(sim, 'GET', '/api/status');
    expect(Date.now() - t1).toBeLessThan(240);
  });

  it('renames a server with texts of any length, seen in the list and the status', async () => {
    const sim = await start();
    const id = (await call(sim, 'GET', '/api/servers')).body.servers[0].id;
    const name = 'N'.repeat(100_000);
    sim.control.setState({ server: { id, name, country: 'ZZ' } });
    sim.control.setState({ connected: true, server_id: id });
    const server = (await call(sim, 'GET', '/api/servers')).body.servers.find((s: { id: string }) => s.id === id);
    expect(server).toMatchObject({ name, country: 'ZZ' });
    expect((await call(sim, 'GET', '/api/status')).body.server_name).toBe(name);
    expect(() => sim.control.setState({ server: { id, name: 7 } })).toThrow('"server.name" must be text');
    expect(() => sim.control.setState({ server: { id: 'nope', name } })).toThrow('Unknown server: nope');
  });

  it('goes away and comes back on the same port', async () => {
    const sim = await start();
    sim.control.goAway({ mode: 'refuse' });
    await expect(fetch(`${sim.url}/api/version`)).rejects.toThrow();
    await sim.control.comeBack();
    expect((await call(sim, 'GET', '/api/version')).status).toBe(200);

    sim.control.goAway({ mode: 'hang' });
    await expect(fetch(`${sim.url}/api/version`, { signal: AbortSignal.timeout(300) })).rejects.toThrow();
    await sim.control.comeBack();
    expect((await call(sim, 'GET', '/api/version')).status).toBe(200);
  });

  it('is driven over HTTP too, from a control port that outlives the API', async () => {
    const sim = await start({ controlPort: 0 });
    const ctl = (op: string, body: unknown = {}) =>
      fetch(`${sim.controlUrl}/__sim/${op}`, { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());
    const rev = (await call(sim, 'GET', '/api/status')).body.state_revision;
    expect((await ctl('bump-revision')).state_revision).toBe(rev + 1);
    const id = sim.daemon.allServers.find((s: any) => !s.down).id;
    await ctl('state', { connected: true, server_id: id, kill_switch_blocking: true });
    expect((await call(sim, 'GET', '/api/status')).body).toMatchObject({ connected: true, server_id: id, kill_switch_blocking: true });

    await ctl('go-away', { mode: 'refuse', for_ms: 300 });
    await expect(fetch(`${sim.url}/api/version`)).rejects.toThrow();
    expect((await fetch(`${sim.controlUrl}/__sim/`).then((r) => r.json())).away).toBe('refuse');
    await sleep(400);
    expect((await call(sim, 'GET', '/api/version')).status).toBe(200);
    expect((await ctl('go-away', { mode: 'sideways' })).error).toMatch(/Unknown mode/);
  });

  it('restarts after a change of the listen settings and takes the new credentials', async () => {
    const sim = await start({ user: 'root', password: 'old' });
    sim.daemon.timing.restartMs = 300;
    const res = await call(sim, 'POST', '/api/listen', { interface: 'eth0', username: 'admin', password: 'new' }, basic('root', 'old'));
    expect(res.status).toBe(200);
    await sleep(150);
    await expect(fetch(`${sim.url}/api/version`)).rejects.toThrow();
    await sleep(350);
    expect((await call(sim, 'GET', '/api/version', undefined, basic('admin', 'new'))).status).toBe(200);
    expect((await call(sim, 'GET', '/api/listen', undefined, basic('admin', 'new'))).body).toEqual({ interface: 'eth0', username: 'admin', ip: '192.168.1.23' });
  });
});

describe('feature stores', () => {
  it('pages, adds, edits and bulk-saves manual rules, refusing bad input unchanged', async () => {
    const sim = await start();
    const page = (q: string) => call(sim, 'GET', `/api/routing/rules${q}`).then((r) => r.body);
    const first = await page('?scope=general&offset=0&limit=50');
    expect(first.rules).toHaveLength(50);
    expect(first.total).toBeGreaterThan(50);
    const second = await page(`?scope=general&offset=50&limit=50`);
    expect(second.rules).toHaveLength(first.total - 50);

    const add = (body: unknown) => call(sim, 'POST', '/api/routing/rules', body);
    const ok = await add({ scope: 'general', route: 'tunnel', pattern: { kind: 'domain_suffix', value: 'example.org' } });
    expect(ok.status).toBe(200);
    const refusals: [unknown, number][] = [
      [{ scope: 'general', route: 'tunnel', pattern: { kind: 'domain_suffix', value: 'example.org' } }, 409],
      [{ scope: 'general', route: 'tunnel', pattern: { kind: 'cidr', value: '10.0.0.0/33' } }, 400],
      [{ scope: 'general', route: 'sideways', pattern: { kind: 'cidr', value: '10.0.0.0/8' } }, 400],
      [{ scope: 'general', route: 'direct', pattern: { kind: 'domain_suffix', value: '   ' } }, 400],
    ];
    for (const [body, status] of refusals) expect((await add(body)).status, JSON.stringify(body)).toBe(status);
    expect((await page('?scope=general')).total).toBe(first.total + 1);
    expect((await page('?q=example.org')).rules.map((r: any) => r.id)).toContain(ok.body.id);
    expect((await call(sim, 'GET', '/api/status')).body.routing_rules_pending).toBe(true);

    expect((await call(sim, 'PATCH', `/api/routing/rules/${ok.body.id}`, { scope: 'ai_only', route: 'direct', pattern: { kind: 'domain_suffix', value: 'example.org' } })).body.scope).toBe('ai_only');
    expect((await call(sim, 'PATCH', '/api/routing/rules/r999999', { route: 'direct' })).status).toBe(404);
    const del = await call(sim, 'DELETE', `/api/routing/rules/${ok.body.id}`);
    expect(del.status).toBe(204);

    const bulk = (text: string) => call(sim, 'POST', '/api/routing/rules/bulk', { scope: 'general', route: 'direct', kind: 'cidr', text });
    const bad = await bulk('10.1.0.0/16\nnot-an-ip\n');
    expect(bad.status).toBe(400);
    expect(bad.body.error).toContain('Line 2');
    const listed = (await page('?scope=general&route=direct&kind=cidr')).rules.map((r: any) => r.pattern.value);
    expect((await bulk('# office\r\n 192.168.0.0/16 \n\n10.9.9.9\n192.168.0.0/16\n')).status).toBe(200);
    const after = (await page('?scope=general&route=direct&kind=cidr')).rules.map((r: any) => r.pattern.value).sort();
    expect(after).toEqual(['10.9.9.9', '192.168.0.0/16']);
    expect(listed).not.toEqual(after);
  });

  it('keeps settings, capture, routing mode, rocket configs and ad blocking', async () => {
    const sim = await start();
    const rev = async () => (await call(sim, 'GET', '/api/status')).body.state_revision;
    const r0 = await rev();
    expect((await call(sim, 'POST', '/api/kill-switch', { enabled: true })).status).toBe(200);
    expect((await call(sim, 'POST', '/api/kill-switch', { enabled: 'on' })).status).toBe(400);
    expect((await call(sim, 'GET', '/api/status')).body.kill_switch_enabled).toBe(true);
    expect(await rev()).toBeGreaterThan(r0);

    sim.control.setState({ tproxy_works: false });
    expect((await call(sim, 'POST', '/api/capture', { mode: 'tproxy' })).status).toBe(200);
    expect((await call(sim, 'GET', '/api/status')).body).toMatchObject({ capture_mode: 'tun', capture_pref: 'tun', capture_downgraded: true });
    await call(sim, 'POST', '/api/capture/dismiss-notice');
    expect((await call(sim, 'POST', '/api/capture', { mode: 'proxy_only' })).status).toBe(200);
    expect((await call(sim, 'GET', '/api/status')).body).toMatchObject({ tun_enabled: false, capture_mode: 'tun', capture_downgraded: false });

    expect((await call(sim, 'POST', '/api/routing-mode', { mode: 'rocket_config' })).status).toBe(400);
    const added = await call(sim, 'POST', '/api/rocket', { url: 'https://cfg.example/rocket/home.conf' });
    expect(added.body).toMatchObject({ id: expect.any(String), name: 'home.conf', fallback: expect.any(String) });
    await call(sim, 'POST', '/api/rocket/select', { id: added.body.id });
    expect((await call(sim, 'GET', '/api/routing-mode')).body.mode).toBe('rocket_config');
    await call(sim, 'POST', '/api/rocket/remove', { id: added.body.id });
    expect((await call(sim, 'GET', '/api/rocket')).body).toEqual({ configs: [], active_id: null });
    expect((await call(sim, 'GET', '/api/routing-mode')).body.mode).toBe('full_tunnel');
    expect((await call(sim, 'POST', '/api/routing-mode', { mode: 'ai_routing' })).body.mode).toBe('ai_routing');
    expect((await call(sim, 'GET', '/api/ai-routing')).body.enabled).toBe(true);

    expect((await call(sim, 'POST', '/api/ad-blocking/refresh', {})).status).toBe(400);
    const ad = (await call(sim, 'POST', '/api/ad-blocking', { preset: 'normal' })).body;
    expect(ad).toMatchObject({ preset: 'normal', domains: expect.any(Number), fetched_at: expect.any(Number) });
    expect(ad.domains).toBeGreaterThan(0);
  });

  it('answers 404 for the account until a subscription is saved', async () => {
    const sim = await start({ account: false });
    expect(await call(sim, 'GET', '/api/account')).toMatchObject({ status: 404, body: { error: expect.any(String) } });
    expect((await call(sim, 'GET', '/api/servers')).body.servers).toEqual([]);
    expect((await call(sim, 'POST', '/api/subscription', { url: 'ftp://x' })).status).toBe(400);
    expect((await call(sim, 'POST', '/api/subscription', { url: 'https://sub.example/abc' })).status).toBe(200);
    expect((await call(sim, 'GET', '/api/account')).body).toMatchObject({ expiry_date: expect.any(String), elite_bandwidth: expect.any(Number) });
    expect((await call(sim, 'GET', '/api/settings')).body.subscription_url).toBe('https://sub.example/abc');
    expect((await call(sim, 'GET', '/api/account/devices?all=true')).body.devices.some((d: any) => d.is_current)).toBe(true);
    await call(sim, 'POST', '/api/logout');
    expect((await call(sim, 'GET', '/api/account')).status).toBe(404);
  });

  it('answers the local update endpoints on the machine itself without a login', async () => {
    const sim = await start({ user: 'root', password: 'secret' });
    expect((await call(sim, 'GET', '/api/update')).status).toBe(200);
    expect((await call(sim, 'POST', '/api/update/channel', { channel: 'beta' })).body.channel).toBe('beta');
    expect((await call(sim, 'GET', '/api/status')).status).toBe(401);
  });

  it('keeps the update channel and refuses unknown ones', async () => {
    const sim = await start();
    expect((await call(sim, 'GET', '/api/update')).body).toMatchObject({ channel: 'stable', channel_selection: true, update_available: false });
    expect(await call(sim, 'POST', '/api/update/channel', { channel: 'nightly' })).toMatchObject({ status: 400, body: { error: 'Unknown update channel' } });
    expect((await call(sim, 'POST', '/api/update/channel', { channel: 'beta' })).body.channel).toBe('beta');
    expect((await call(sim, 'GET', '/api/update/channel')).body.channel).toBe('beta');
    expect((await call(sim, 'POST', '/api/update/check')).body.channel).toBe('beta');
    expect((await call(sim, 'POST', '/api/update')).status).toBe(409);

    sim.control.setState({ update: { update_available: true, downloaded: true, latest_version: '3.15.0' } });
    sim.daemon.timing.installMs = 100;
    expect((await call(sim, 'POST', '/api/update')).body.install_result).toEqual({ status: 'pending', target_version: '3.15.0' });
    expect((await call(sim, 'POST', '/api/update')).status).toBe(409);
    await sleep(150);
    expect((await call(sim, 'GET', '/api/update')).body).toMatchObject({
      update_available: false,
      install_result: { status: 'succeeded', target_version: '3.15.0' },
    });
  });

  it('runs a driver repair through its phases on a Windows daemon only', async () => {
    const linux = await start();
    expect((await call(linux, 'GET', '/api/driver-repair')).body).toMatchObject({ status: 'idle', attempt_id: '' });
    expect((await call(linux, 'POST', '/api/driver-repair')).body.error).toBe('VPN driver repair is only available on Windows');

    const win = await start({ platform: 'windows', timing: { repairPhaseMs: 10 } });
    expect((await call(win, 'GET', '/api/version')).body.distro).toMatch(/windows/i);
    const started = (await call(win, 'POST', '/api/driver-repair')).body;
    expect(started).toMatchObject({ status: 'running', phase: 'checking_service', finished_at: '' });
    // A second start while one runs is refused.
    const again = await call(win, 'POST', '/api/driver-repair');
    expect(again.status).toBe(400);
    expect(again.body.error).toBe('A driver repair is already running');
    await sleep(200);
    const done = (await call(win, 'GET', '/api/driver-repair')).body;
    expect(done).toMatchObject({ attempt_id: started.attempt_id, status: 'repaired', driver_verified: true });
    expect(done.finished_at).not.toBe('');
    expect(done.details.length).toBeGreaterThan(0);
  });
});

describe('network set-up', () => {
  const status = (sim: Simulator) => call(sim, 'GET', '/api/status').then((r) => r.body);
  const connectFirst = (sim: Simulator) => {
    const id = sim.daemon.allServers.find((s: any) => !s.down && !s.is_home_node).id;
    sim.control.setState({ connected: true, server_id: id });
  };

  it('switches capture after a moment, one change at a time, and falls back when TPROXY fails', async () => {
    const sim = await start({ timing: { changeMs: 20, captureMs: 1500 } });
    connectFirst(sim);
    const switching = call(sim, 'POST', '/api/capture', { mode: 'tproxy' });
    await until(() => sim.daemon.net.capturing);
    expect((await status(sim)).capture_mode).toBe('tun');
    expect(await call(sim, 'POST', '/api/capture', { mode: 'tun' })).toMatchObject({ status: 409, body: { code: 'capture_busy' } });
    expect((await switching).status).toBe(200);
    expect(await status(sim)).toMatchObject({ connected: true, tun_enabled: true, capture_mode: 'tproxy', capture_pref: 'tproxy' });

    sim.daemon.timing.captureMs = 20;
    sim.control.setState({ tproxy_works: false });
    await call(sim, 'POST', '/api/capture', { mode: 'tun' });
    await call(sim, 'POST', '/api/capture', { mode: 'tproxy' });
    expect(await status(sim)).toMatchObject({ capture_mode: 'tun', capture_pref: 'tun', capture_downgraded: true });

    sim.control.setState({ tproxy_available: false });
    expect(await call(sim, 'POST', '/api/capture', { mode: 'tproxy' })).toMatchObject({ status: 400, body: { code: 'tproxy_unavailable' } });
  });

  it('carries out a held capture change without answering, and can cut the session while switching', async () => {
    const sim = await start({ timing: { changeMs: 20, captureMs: 100 } });
    connectFirst(sim);
    sim.control.hold({ path: '/api/capture' });
    const before = await status(sim);
    await expect(
      fetch(`${sim.url}/api/capture`, { method: 'POST', body: JSON.stringify({ mode: 'tproxy' }), signal: AbortSignal.timeout(600) }),
    ).rejects.toThrow();
    await until(() => !sim.daemon.net.capturing);
    const after = await status(sim);
    expect(after).toMatchObject({ connected: true, capture_mode: 'tproxy', capture_pref: 'tproxy' });
    expect(after.state_revision).toBeGreaterThan(before.state_revision);
    // Only the one call was held.
    expect((await call(sim, 'GET', '/api/version')).status).toBe(200);

    sim.control.setState({ capture_drops_session: true });
    const change = call(sim, 'POST', '/api/capture', { mode: 'proxy_only' });
    await until(() => sim.daemon.net.capturing);
    expect(await status(sim)).toMatchObject({ connected: false, recovering: true });
    await change;
    expect(await status(sim)).toMatchObject({ connected: true, recovering: false, tun_enabled: false, capture_mode: 'tun' });
  });

  it('blocks the Internet when a captured session fails with the kill switch on, until released', async () => {
    const sim = await start();
    await call(sim, 'POST', '/api/kill-switch', { enabled: true });
    connectFirst(sim);
    sim.control.setState({ session_lost: true });
    expect(await status(sim)).toMatchObject({ connected: false, kill_switch_enabled: true, kill_switch_blocking: true });
    await call(sim, 'POST', '/api/disconnect');
    expect((await status(sim)).kill_switch_blocking).toBe(false);

    // Proxy only is not protected; with the switch off nothing blocks either.
    for (const setup of [{ tun_enabled: false }, { kill_switch_enabled: false }]) {
      sim.control.setState({ tun_enabled: true, kill_switch_enabled: true, ...setup });
      connectFirst(sim);
      sim.control.setState({ session_lost: true });
      expect((await status(sim)).kill_switch_blocking, JSON.stringify(setup)).toBe(false);
    }
  });

  it('applies DNS leak protection only to a captured session, and can fail to apply', async () => {
    const sim = await start();
    const dns = () => call(sim, 'GET', '/api/dns-leak-protection').then((r) => r.body);
    expect(await dns()).toEqual({ enabled: true, active: false, servers: [] });
    connectFirst(sim);
    expect(await dns()).toEqual({ enabled: true, active: true, servers: ['10.88.0.1'] });
    sim.control.setState({ dns: { apply_fails: true } });
    expect(await dns()).toMatchObject({ enabled: true, active: false });
    sim.control.setState({ dns: { apply_fails: false, servers: ['10.88.0.1', '10.88.0.2'] } });
    expect((await call(sim, 'POST', '/api/dns-leak-protection', { enabled: false })).body).toEqual({ enabled: false, active: false, servers: [] });
    expect((await call(sim, 'POST', '/api/dns-leak-protection', { enabled: true })).body.servers).toEqual(['10.88.0.1', '10.88.0.2']);
    sim.control.setState({ tun_enabled: false });
    expect((await dns()).active).toBe(false);
  });

  it('checks a drifting clock on request and on its own, and can fail or report nothing', async () => {
    const sim = await start({ timing: { changeMs: 5, clockCheckMs: 60_000 } });
    expect((await status(sim)).clock.state).toBe('ok');
    // A clock running fast: the status keeps the last check until the next one.
    sim.control.setState({ clock: { offset_seconds: 0, drift: -400 } });
    await sleep(250);
    expect((await status(sim)).clock).toEqual({ state: 'ok', offset_seconds: 0 });
    const checked = (await call(sim, 'GET', '/api/clock?refresh=true')).body;
    expect(checked.state).toBe('warning');
    expect(checked.offset_seconds).toBeLessThan(-60);
    expect((await status(sim)).clock).toEqual(checked);

    // The daemon also checks on its own now and then.
    sim.control.setState({ clock: { offset_seconds: 42, drift: 0 } });
    expect((await status(sim)).clock).toEqual({ state: 'ok', offset_seconds: 42 });
    sim.control.setState({ timing: { clockCheckMs: 100 } });
    sim.control.setState({ clock: { drift: 400 } });
    // Checked within a few of its 100 ms rounds, however busy the machine.
    let state = '';
    const end = Date.now() + 5000;
    while (state !== 'warning' && Date.now() < end) {
      await sleep(50);
      state = (await status(sim)).clock.state;
    }
    expect(state).toBe('warning');
    sim.control.setState({ clock: { fails: true } });
    expect((await status(sim)).clock.state).toBe('unavailable');
    sim.control.setState({ clock: null });
    expect('clock' in (await status(sim))).toBe(false);
    expect((await call(sim, 'GET', '/api/clock?refresh=maybe')).status).toBe(400);
  });

  it('opens the LAN proxy and the home node, whose reachability is checked after a moment', async () => {
    const sim = await start({ timing: { changeMs: 5, reachabilityMs: 150 } });
    expect((await call(sim, 'GET', '/api/lan-proxy')).body).toEqual({ enabled: false, socks_addr: null, http_addr: null });
    expect((await call(sim, 'POST', '/api/lan-proxy', { enabled: true })).body).toEqual({
      enabled: true, socks_addr: '192.168.1.23:1080', http_addr: '192.168.1.23:1081',
    });
    sim.control.setState({ lan_proxy: { http: false } });
    expect((await call(sim, 'GET', '/api/lan-proxy')).body.http_addr).toBeNull();

    const home = () => call(sim, 'GET', '/api/home-server').then((r) => r.body);
    sim.control.setState({ home: { outcome: 'ipv6_only' } });
    expect((await call(sim, 'POST', '/api/home-server', { enabled: true, name: null })).body).toMatchObject({
      enabled: true, running: true, port: 52731, reachable: 'pending',
    });
    await sleep(200);
    const checked = await home();
    expect(checked).toMatchObject({ reachable: 'ipv6_only', message: null });
    expect(checked.lan_subnets).toEqual(['192.168.1.0/24', '10.42.0.0/24']);
    expect((await call(sim, 'GET', '/api/logs?stream=home')).body.lines.at(-1)).toContain('reachable over IPv6 only');

    sim.control.setState({ home: { fails: true } });
    expect(await home()).toMatchObject({ enabled: true, running: false, port: null, message: expect.stringContaining('in use') });
    await call(sim, 'POST', '/api/home-server', { enabled: false, name: null });
    expect(await home()).toEqual({ enabled: false, running: false, port: null, reachable: null, external_ip: null, lan_subnets: [], message: null });

    const fresh = await start({ account: false });
    expect((await call(fresh, 'POST', '/api/home-server', { enabled: true, name: null })).body.code).toBe('no_subscription');
  });

  it('needs capture for router mode and can fail to prepare an ad-blocking tier', async () => {
    const sim = await start();
    sim.control.setState({ tun_enabled: false });
    expect((await call(sim, 'POST', '/api/router', { enabled: true, lan_interfaces: ['wlan0'], wan_interface: null })).body.code).toBe('capture_required');
    sim.control.setState({ tun_enabled: true });
    expect((await call(sim, 'POST', '/api/router', { enabled: true, lan_interfaces: ['wlan0'], wan_interface: null })).status).toBe(200);

    sim.control.setState({ ad_blocking: { fail_prepare: 'normal' } });
    expect((await call(sim, 'POST', '/api/ad-blocking/prepare', { preset: 'light' })).status).toBe(200);
    expect(await call(sim, 'POST', '/api/ad-blocking/prepare', { preset: 'normal' })).toMatchObject({ status: 502, body: { code: 'download_failed' } });
    expect((await call(sim, 'POST', '/api/rocket', { url: 'https://lists.invalid/rules.conf' })).body.code).toBe('download_failed');
  });
});

describe('account', () => {
  it('refuses subscription updates the way the service does: too often, too many devices, or as forced', async () => {
    const sim = await start({ timing: { changeMs: 5, downloadMs: 5 } });
    const update = () => call(sim, 'POST', '/api/subscription', { url: 'https://sub.example/s/abc' });
    for (let i = 0; i < 6; i++) expect((await update()).status).toBe(200);
    expect(await update()).toMatchObject({ status: 429, body: { code: 'subscription_rate_limited' } });
    sim.control.setState({ subscription_refusal: null });
    expect((await update()).status).toBe(200);

    sim.control.setState({ subscription_refusal: 'too_many_devices' });
    expect(await update()).toMatchObject({ status: 400, body: { code: 'account_too_many_devices' } });
    sim.control.setState({ subscription_refusal: 'rate_limited' });
    expect((await update()).status).toBe(429);
    sim.control.setState({ subscription_refusal: null });

    // Logging out removes this machine; coming back needs a free device slot.
    await call(sim, 'POST', '/api/logout');
    expect((await call(sim, 'POST', '/api/logout')).status).toBe(409);
    sim.control.setState({ device_limit: 2 });
    expect(await update()).toMatchObject({ status: 400, body: { code: 'account_too_many_devices' } });
    expect((await call(sim, 'GET', '/api/settings')).body.subscription_url).toBe('');
    sim.control.setState({ device_limit: 3 });
    expect((await update()).status).toBe(200);
    const devices = (await call(sim, 'GET', '/api/account/devices?all=true')).body.devices;
    expect(devices.filter((d: any) => d.is_current)).toHaveLength(1);
    expect(sim.daemon.logs.main.map((e: any) => e.text).join('\n')).not.toContain('sub.example');
  });

  it('lets the controls shape the account and its devices', async () => {
    const sim = await start();
    sim.control.setState({ account: { elite_bandwidth: 0, elite_bandwidth_used: 5 }, devices: [] });
    expect((await call(sim, 'GET', '/api/account')).body).toMatchObject({ elite_bandwidth: 0, elite_bandwidth_used: 5 });
    expect((await call(sim, 'GET', '/api/account/devices?all=true')).body.devices).toEqual([]);
    sim.control.setState({ account: null });
    expect((await call(sim, 'GET', '/api/account')).status).toBe(404);
    expect((await call(sim, 'GET', '/api/account/devices?all=true')).status).toBe(404);
  });
});

describe('support', () => {
  const client = { 'X-QEL-Support-Client': JSON.stringify({ kind: 'desktop', platform: 'Linux', version: '26.10.37' }) };

  it('posts once per request id and only with the client descriptor', async () => {
    const sim = await start();
    const status = (await call(sim, 'GET', '/api/support')).body;
    expect(status).toMatchObject({ chat_available: true, images_supported: true, conversation_id: expect.any(String) });
    const conversation_id = status.conversation_id;
    const post = { text: 'hello ', request_id: 'a'.repeat(32), conversation_id };

    expect((await call(sim, 'POST', '/api/support/messages', post)).status).toBe(400);
    expect((await call(sim, 'POST', '/api/support/messages', post, { 'X-QEL-Support-Client': '{oops' })).status).toBe(400);
    const first = await call(sim, 'POST', '/api/support/messages', post, client);
    expect(first.body).toMatchObject({ text: 'hello ', incoming: false, delivery: expect.any(String) });
    const again = await call(sim, 'POST', '/api/support/messages', post, client);
    expect(again.body.id).toBe(first.body.id);
    expect(sim.control.summary().support_client).toEqual({ kind: 'desktop', platform: 'Linux', version: '26.10.37' });
    const stale = await call(sim, 'POST', '/api/support/messages', { ...post, request_id: 'b', conversation_id: 'other' }, client);
    expect(stale.status).toBe(409);

    const page = (await call(sim, 'GET', '/api/support/messages?offset=0&limit=50')).body;
    expect(page.messages.filter((m: any) => m.id === first.body.id)).toHaveLength(1);
    expect(page.total).toBe(page.messages.length);

    const logs = await call(sim, 'POST', '/api/support/logs', { request_id: 'c', conversation_id }, client);
    expect(logs.body.attachments[0]).toMatchObject({ mime_type: 'text/plain', data: expect.any(String) });
    expect((await call(sim, 'GET', '/api/support')).body.logs_available_at).toBeGreaterThan(0);
    expect((await call(sim, 'POST', '/api/support/logs', { request_id: 'd', conversation_id }, client)).status).toBe(429);

    sim.control.setState({ support: { fail_delivery: true } });
    const failed = await call(sim, 'POST', '/api/support/messages', { ...post, request_id: 'e' }, client);
    expect(failed.body.delivery).toBe('failed');
    expect((await call(sim, 'POST', `/api/support/messages/${encodeURIComponent(failed.body.id)}/retry`)).status).toBe(200);
    const resent = (await call(sim, 'GET', '/api/support/messages?offset=0&limit=50')).body.messages.find((m: any) => m.id === failed.body.id);
    // Still failing while delivery fails; delivered by the first retry after.
    expect(resent.delivery).toBe('failed');
    sim.control.setState({ support: { fail_delivery: false } });
    expect((await call(sim, 'POST', `/api/support/messages/${encodeURIComponent(failed.body.id)}/retry`)).status).toBe(200);
    const delivered = (await call(sim, 'GET', '/api/support/messages?offset=0&limit=50')).body.messages.find((m: any) => m.id === failed.body.id);
    expect(delivered).toMatchObject({ delivery: 'sent', retries: 2 });
    expect((await call(sim, 'POST', '/api/support/messages/nope/retry')).status).toBe(404);
  });

  it('answers with scripted attachments, seeds long conversations and can keep the agent quiet', async () => {
    const sim = await start();
    sim.control.setState({ support: { reply_delay_ms: null } });
    const m: any = sim.control.supportReply({
      text: 'Files',
      agent_name: 'Aiko',
      attachments: [
        { name: 'notes.txt', mime_type: 'text/plain', text: 'héllo' },
        { name: 'big.bin', size: 4 * 1024 * 1024 },
      ],
    });
    expect(m.attachments[0]).toEqual({ name: 'notes.txt', mime_type: 'text/plain', data: Buffer.from('héllo').toString('base64') });
    expect(Buffer.from(m.attachments[1].data, 'base64').length).toBe(4 * 1024 * 1024);
    expect(() => sim.control.supportReply({ attachments: [{ name: 'x', data: '<b>' }] as any })).toThrow();

    const before = (await call(sim, 'GET', '/api/support')).body;
    const { total } = sim.control.seedSupport({ count: 2000, image_every: 10 });
    const page = (await call(sim, 'GET', `/api/support/messages?offset=${total - 50}&limit=50`)).body;
    expect(page.total).toBe(total);
    expect(page.messages[0]).toMatchObject({ sequence: 1, text: 'Question number 1.', attachments: [{ mime_type: 'image/png' }] });
    expect((await call(sim, 'GET', '/api/support')).body.unread).toBe(before.unread);

    const conversation_id = before.conversation_id;
    const headers = { 'X-QEL-Support-Client': JSON.stringify({ kind: 'desktop', platform: 'Linux' }) };
    await call(sim, 'POST', '/api/support/messages', { text: 'hi', request_id: 'q1', conversation_id }, headers);
    sim.daemon.support.tick();
    expect((await call(sim, 'GET', '/api/support/messages?offset=0&limit=1')).body.messages[0].text).toBe('hi');
  });

  it('counts unread messages and announcements and clears them when read', async () => {
    const sim = await start();
    const status = async () => (await call(sim, 'GET', '/api/support')).body;
    const s0 = await status();
    expect(s0.unread).toBeGreaterThan(0);
    expect(s0.announcements_unread).toBeGreaterThan(0);
    sim.control.supportReply({ text: 'Any news?' });
    expect((await status()).unread).toBe(s0.unread + 1);

    const page = (await call(sim, 'GET', '/api/support/messages?offset=0&limit=2')).body;
    expect(page.messages.at(-1).text).toBe('Any news?');
    const through = Math.max(...page.messages.map((m: any) => m.sequence));
    await call(sim, 'POST', '/api/support/read', { conversation_id: s0.conversation_id, through });
    expect((await status()).unread).toBe(0);

    const anns = (await call(sim, 'GET', '/api/support/announcements?offset=0&limit=50')).body.announcements;
    for (const a of anns.filter((x: any) => !x.read)) {
      await call(sim, 'POST', '/api/support/announcements/read', { conversation_id: s0.conversation_id, event_id: a.event_id });
    }
    expect((await status()).announcements_unread).toBe(0);
    expect((await call(sim, 'POST', '/api/support/announcements/read', { conversation_id: s0.conversation_id, event_id: 'nope' })).status).toBe(404);
  });
});
