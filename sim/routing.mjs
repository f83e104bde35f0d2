// The daemon stand-in's routing: the routing mode, AI routing (recent
// activity, learned routes, metrics) and the Rocket configs. The manual
// routing rules stay on the daemon; a pinned learned route arrives there as
// an ordinary rule.
//
// While the VPN is connected, traffic goes on by itself: every
// `timing.flowMs` a site is visited, which adds an activity entry and moves
// the metrics; in AI routing the prober now and then learns a route from it. Like the rest of the stand-in this is applied lazily by
// `tick()`, and it changes no state revision (the daemon's counters are read
// on demand, not pushed).

import { ApiError, badRequest, conflict, isHttpUrl, isObject, notFound, objectBody, requireOneOf, requireString } from './http_util.mjs';
import { SITES } from './data.mjs';

export const ROUTING_MODES = ['full_tunnel', 'exclude_local_china', 'ai_routing', 'rocket_config'];
const DECISIONS = ['tunnel', 'direct', 'reject'];
const ACTIVITY_KEEP = 400;
const FLOW_MS = 1500;
// The prober settles one site in this many visits; the daemon keeps this many learned routes.
const LEARN_EVERY = 12;
const LEARNED_KEEP = 2000;

const CN_SITE = /baidu|qq\.com|bilibili|weixin|taobao|\.cn$/;
const BLOCKED_SITE = /^(ads|telemetry|tracker)\./;

function defaultLearned() {
  return [
    { pattern: { kind: 'domain_suffix', value: 'netflix.com' }, decision: 'tunnel' },
    { pattern: { kind: 'domain_suffix', value: 'bilibili.com' }, decision: 'direct' },
    { pattern: { kind: 'exact_domain', value: 'ads.doubleclick.net' }, decision: 'reject' },
    { pattern: { kind: 'domain_suffix', value: 'openai.com' }, decision: 'tunnel' },
    { pattern: { kind: 'cidr', value: '203.0.113.0/24' }, decision: 'direct' },
  ];
}

export class RoutingDesk {
  /** daemon: the owning Daemon (status, log, bump, sleep, timing, seeded randomness). */
  constructor(daemon) {
    this.d = daemon;
    this.learned = defaultLearned();
    this.metrics = { direct_flows: 18234, tunnel_flows: 9211, direct_bytes: 7.3e9, self_heals: 14, user_fixes: 3 };
    // Newest first.
    this.activity = [];
    this.still = false;
    this.nextFlow = daemon.now() + (daemon.timing.flowMs ?? FLOW_MS);
    this.rocket = { configs: [], active_id: null, seq: 0 };
    // Test controls: the next downloads fail with this message; the next
    // downloads report this many failed referenced lists (null: by chance).
    this.failDownload = null;
    this.failingRuleSets = null;
    for (let i = 0; i < 30; i++) this.activity.unshift(this.flow(SITES[i % 14], i));
  }

  get s() {
    return this.d.s;
  }

  // ---- traffic --------------------------------------------------------------

  /** One visit to `host`, as the daemon decides it. */
  flow(host, i = this.d.rt.int(0, 1000)) {
    const r = this.d.rt;
    const blocked = BLOCKED_SITE.test(host);
    const cn = CN_SITE.test(host);
    const learned = this.learnedFor(host);
    const decision = learned?.decision ?? (blocked ? 'reject' : cn ? 'direct' : i % 4 === 0 ? 'direct' : 'tunnel');
    const fallback = decision === 'direct' && !cn && i % 8 === 0;
    return {
      host,
      ip: i % 5 === 0 ? '' : `142.250.${(i * 7) % 255}.${(i * 13) % 255}`,
      decision,
      actual_path: fallback ? 'tunnel' : decision,
      source: blocked ? 'ad_blocking' : learned ? 'learned' : cn ? 'geoip CN' : i % 3 === 0 ? 'prober' : '',
      matched: blocked ? host : learned ? learned.pattern.value : cn ? 'CN' : '',
      fallback_used: fallback,
      bytes: r.int(2_000, 900_000),
    };
  }

  learnedFor(host) {
    const h = host.toLowerCase();
    return this.learned.find(({ pattern: { kind, value } }) => {
      const v = value.toLowerCase();
      if (kind === 'exact_domain') return h === v;
      if (kind === 'domain_suffix') return h === v || h.endsWith(`.${v}`);
      if (kind === 'domain_keyword') return h.includes(v);
      return false;
    }) ?? null;
  }

  record(entry) {
    this.activity.unshift(entry);
    if (this.activity.length > ACTIVITY_KEEP) this.activity.length = ACTIVITY_KEEP;
    const m = this.metrics;
    if (entry.actual_path === 'direct') {
      m.direct_flows += 1;
      m.direct_bytes += entry.bytes;
    } else if (entry.actual_path === 'tunnel') {
      m.tunnel_flows += 1;
    }
    if (entry.fallback_used) m.self_heals += 1;
  }

  tick(now) {
    const every = this.d.timing.flowMs ?? FLOW_MS;
    if (now < this.nextFlow) return;
    const due = Math.min(20, Math.floor((now - this.nextFlow) / every) + 1);
    this.nextFlow += due * every;
    if (this.nextFlow <= now) this.nextFlow = now + every;
    if (this.still || !this.s.connected) return;
    for (let i = 0; i < due; i++) {
      const entry = this.flow(this.d.rt.pick(SITES));
      this.record(entry);
      this.learnFrom(entry);
    }
  }

  /** In AI routing, the prober now and then settles a site it has seen. */
  learnFrom(entry) {
    this.flows = (this.flows ?? 0) + 1;
    if (this.s.routing_mode !== 'ai_routing' || this.flows % LEARN_EVERY !== 0) return;
    if (entry.source === 'ad_blocking' || this.learnedFor(entry.host)) return;
    this.learned.unshift({ pattern: { kind: 'exact_domain', value: entry.host }, decision: entry.actual_path });
    if (this.learned.length > LEARNED_KEEP) this.learned.length = LEARNED_KEEP;
    this.d.log('main', `[qeld] ai: learned ${entry.host} → ${entry.actual_path}`);
  }

  /** The activity as the daemon answers it: newest first, several entries per host. */
  activityAnswer() {
    const fixed = new Set(this.learned.filter((l) => l.decision === 'tunnel').map((l) => l.pattern.value.toLowerCase()));
    return this.activity.map(({ bytes, ...e }) => ({
      ...e,
      fixable: e.decision === 'direct' && !fixed.has(e.host.toLowerCase()),
    }));
  }

  // ---- mode -------------------------------------------------------------------

  setMode(mode) {
    if (mode !== this.s.routing_mode) {
      this.s.routing_mode = mode;
      this.d.log('main', `[qeld] routing mode: ${mode}`);
      this.d.bump();
    }
  }

  // ---- Rocket configs -----------------------------------------------------------

  makeRocketConfig(url, fields = {}) {
    this.rocket.seq += 1;
    let name = `Config ${this.rocket.seq}`;
    try {
      name = decodeURIComponent(new URL(url).pathname.split('/').filter(Boolean).pop() ?? '') || name;
    } catch {
      // a seeded config without a usable URL keeps the numbered name
    }
    const r = this.d.rt;
    const sets = r.int(0, 6);
    return {
      id: `rc${this.rocket.seq}`,
      url,
      name,
      tunnel_rules: r.int(100, 4000),
      direct_rules: r.int(1000, 60000),
      reject_rules: r.int(0, 900),
      rule_sets: sets,
      rule_sets_failed: this.failedSets(sets),
      fallback: r.pick(['tunnel', 'direct']),
      unparsable: r.chance(0.4) ? r.int(1, 9) : 0,
      ignored: r.chance(0.5) ? { 'URL-REGEX': r.int(1, 20), 'PROCESS-NAME': r.int(1, 5) } : {},
      ...fields,
    };
  }

  /** The referenced lists whose download failed in a download of `sets` lists. */
  failedSets(sets) {
    const n = this.failingRuleSets ?? (sets > 0 && this.d.rt.chance(0.3) ? 1 : 0);
    return Array.from({ length: n }, (_, i) => `https://rules.example/list-${i + 1}.list`);
  }

  rocketById(id) {
    if (typeof id !== 'string' || id === '') throw badRequest('"id" must be a config id');
    const c = this.rocket.configs.find((x) => x.id === id);
    if (!c) throw notFound(`Unknown config: ${id}`, 'unknown_config');
    return c;
  }

  async download(url) {
    await this.d.sleep(this.d.timing.downloadMs);
    if (this.failDownload !== null) throw new ApiError(502, this.failDownload, 'download_failed');
    const host = new URL(url).hostname;
    if (host.endsWith('.invalid')) throw new ApiError(502, `Download failed: could not resolve ${host}`, 'download_failed');
  }

  // ---- answers -----------------------------------------------------------------

  routes() {
    return [
      ['GET', '/api/ai-routing', () => ({ enabled: this.s.routing_mode === 'ai_routing', learned: this.learned.length })],
      ['GET', '/api/ai-routing/activity', () => ({ entries: this.activityAnswer() })],
      ['GET', '/api/ai-routing/metrics', () => ({ ...this.metrics })],
      ['GET', '/api/ai-routing/learned', () => this.learned.map((l) => ({ pattern: { ...l.pattern }, decision: l.decision }))],
      ['DELETE', '/api/ai-routing/learned', () => {
        const removed = this.learned.length;
        this.learned = [];
        if (removed) this.d.bump();
        return { removed };
      }],
      ['DELETE', '/api/ai-routing/learned/one', ({ body }) => {
        // The daemon forgets every learned route of that value, whatever its kind.
        const host = requireString(objectBody(body), 'host');
        const before = this.learned.length;
        this.learned = this.learned.filter((l) => l.pattern.value !== host);
        if (this.learned.length === before) throw notFound(`Nothing learned for ${host}`);
        this.d.bump();
        return { removed: before - this.learned.length };
      }],
      ['POST', '/api/ai-routing/report-broken', ({ body }) => {
        objectBody(body);
        const host = requireString(body, 'host').trim();
        if (body.ip !== undefined && typeof body.ip !== 'string') throw badRequest('"ip" must be text');
        this.learned = this.learned.filter((l) => l.pattern.value !== host);
        this.learned.unshift({ pattern: { kind: 'exact_domain', value: host }, decision: 'tunnel' });
        this.metrics.user_fixes += 1;
        this.d.log('main', `[qeld] ai: ${host} reported broken → tunnel`);
        this.d.bump();
        return { host, route: 'tunnel' };
      }],
      ['GET', '/api/routing-mode', () => ({ mode: this.s.routing_mode })],
      ['POST', '/api/routing-mode', async ({ body }) => {
        const mode = requireOneOf(objectBody(body), 'mode', ROUTING_MODES);
        if (mode === 'rocket_config' && !this.rocket.active_id) throw badRequest('Select a Rocket config first', 'no_rocket_config');
        await this.d.sleep(this.d.timing.changeMs);
        this.setMode(mode);
        return { mode: this.s.routing_mode };
      }],
      ['GET', '/api/rocket', () => ({ configs: this.rocket.configs.map((c) => structuredClone(c)), active_id: this.rocket.active_id })],
      ['POST', '/api/rocket', async ({ body }) => {
        const url = requireString(objectBody(body), 'url').trim();
        if (!isHttpUrl(url)) throw badRequest('The config URL must be an http or https address', 'invalid_url');
        if (this.rocket.configs.some((c) => c.url === url)) throw conflict('This config is already added', 'duplicate_config');
        await this.download(url);
        const c = this.makeRocketConfig(url);
        this.rocket.configs.push(c);
        this.d.log('main', `[qeld] rocket: added ${c.name} (${c.tunnel_rules + c.direct_rules + c.reject_rules} rules)`);
        this.d.bump();
        return structuredClone(c);
      }],
      ['POST', '/api/rocket/refresh', async ({ body }) => {
        const c = this.rocketById(objectBody(body).id);
        await this.download(c.url);
        c.rule_sets_failed = this.failingRuleSets === null ? [] : this.failedSets(c.rule_sets ?? 0);
        this.d.bump();
        return structuredClone(c);
      }],
      ['POST', '/api/rocket/remove', async ({ body }) => {
        const c = this.rocketById(objectBody(body).id);
        await this.d.sleep(this.d.timing.changeMs / 4);
        this.rocket.configs = this.rocket.configs.filter((x) => x !== c);
        if (this.rocket.active_id === c.id) {
          this.rocket.active_id = null;
          if (this.s.routing_mode === 'rocket_config') this.setMode('full_tunnel');
        }
        this.d.bump();
        return { ok: true };
      }],
      ['POST', '/api/rocket/select', async ({ body }) => {
        objectBody(body);
        await this.d.sleep(this.d.timing.changeMs / 4);
        if (body.id === null) {
          this.rocket.active_id = null;
          if (this.s.routing_mode === 'rocket_config') this.setMode('full_tunnel');
        } else {
          this.rocket.active_id = this.rocketById(body.id).id;
          this.setMode('rocket_config');
        }
        this.d.bump();
        return { active_id: this.rocket.active_id, mode: this.s.routing_mode };
      }],
    ];
  }

  // ---- test controls (POST /__sim/state) -------------------------------------------

  /**
   * ai: {activity_hosts: N (N distinct hosts, newest first), activity: [entries],
   *      learned: [routes], learned_count: N, metrics: {...}, still: bool (no new traffic)};
   * rocket: {configs: [partial configs], active_id, fail_download: message | null,
   *          failing_rule_sets: n | null}.
   */
  applyPatch(patch) {
    if ('ai' in patch) this.applyAi(patch.ai);
    if ('rocket' in patch) this.applyRocket(patch.rocket);
  }

  applyAi(p) {
    if (!isObject(p)) throw new ApiError(400, '"ai" must be an object');
    if ('still' in p) this.still = Boolean(p.still);
    if ('activity_hosts' in p) {
      const n = p.activity_hosts;
      if (!Number.isInteger(n) || n < 0 || n > 5000) throw new ApiError(400, '"ai.activity_hosts" must be a count up to 5000');
      const hosts = Array.from({ length: n }, (_, i) => (i < SITES.length ? SITES[i] : `site${i}.example${i % 7}.net`));
      // Two visits to most hosts, newest first, so that the list holds repeats.
      const entries = [];
      for (let i = 0; i < n; i++) {
        entries.push(this.flow(hosts[i], i));
        if (i % 3 !== 2) entries.push(this.flow(hosts[i], i + 1));
      }
      this.activity = entries;
    }
    if ('activity' in p) {
      if (!Array.isArray(p.activity) || !p.activity.every(isObject)) throw new ApiError(400, '"ai.activity" must be a list of entries');
      this.activity = p.activity.map((e) => ({ bytes: 0, ...e }));
    }
    if ('learned' in p) {
      if (!Array.isArray(p.learned) || !p.learned.every((l) => isObject(l) && isObject(l.pattern))) {
        throw new ApiError(400, '"ai.learned" must be a list of {pattern, decision}');
      }
      this.learned = p.learned.map((l) => ({ pattern: { ...l.pattern }, decision: l.decision }));
    }
    if ('learned_count' in p) {
      const n = p.learned_count;
      if (!Number.isInteger(n) || n < 0 || n > 5000) throw new ApiError(400, '"ai.learned_count" must be a count up to 5000');
      const kinds = ['domain_suffix', 'exact_domain', 'domain_suffix', 'cidr', 'domain_keyword'];
      this.learned = Array.from({ length: n }, (_, i) => {
        const kind = kinds[i % kinds.length];
        const value = kind === 'cidr' ? `198.51.${i % 256}.0/24` : kind === 'domain_keyword' ? `keyword${i}` : `learned${i}.example.org`;
        return { pattern: { kind, value }, decision: DECISIONS[i % 3] };
      });
    }
    if ('metrics' in p) {
      if (!isObject(p.metrics)) throw new ApiError(400, '"ai.metrics" must be an object');
      Object.assign(this.metrics, p.metrics);
    }
  }

  applyRocket(p) {
    if (!isObject(p)) throw new ApiError(400, '"rocket" must be an object');
    if ('fail_download' in p) {
      if (p.fail_download !== null && typeof p.fail_download !== 'string') throw new ApiError(400, '"rocket.fail_download" must be text or null');
      this.failDownload = p.fail_download;
    }
    if ('failing_rule_sets' in p) {
      const n = p.failing_rule_sets;
      if (n !== null && (!Number.isInteger(n) || n < 0)) throw new ApiError(400, '"rocket.failing_rule_sets" must be a count or null');
      this.failingRuleSets = n;
    }
    if ('configs' in p) {
      if (!Array.isArray(p.configs) || !p.configs.every(isObject)) throw new ApiError(400, '"rocket.configs" must be a list of objects');
      this.rocket.configs = p.configs.map((c) => this.makeRocketConfig(c.url ?? `https://rules.example/${this.rocket.seq + 1}.conf`, c));
    }
    if ('active_id' in p) {
      if (p.active_id !== null) this.rocketById(p.active_id);
      this.rocket.active_id = p.active_id;
    }
  }
}
