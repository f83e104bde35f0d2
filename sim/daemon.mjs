// The state of the daemon stand-in and its answers to the /api/ calls (the
// network set-up lives in network.mjs, the account side in account.mjs).
// Time-driven changes (traffic, agent replies, rules verification, home-node
// reachability, clock checks, update installs, driver repair phases) are applied lazily by
// `tick()`, which the server runs before every request, so no timer keeps a
// process alive.

import {
  EU_COUNTRIES, SITES, logStamp, makeRandom, makeServers, pickUserLocation, publicServer, round,
} from './data.mjs';
import {
  ApiError, Reply, badRequest, conflict, isCidr, isDomain, isObject, notFound, objectBody, requireBool,
  requireOneOf, requireString,
} from './http_util.mjs';
import { SupportDesk } from './support.mjs';
import { NetworkSetup } from './network.mjs';
import { AccountDesk } from './account.mjs';
import { Diagnostics } from './diagnostics.mjs';
import { RoutingDesk } from './routing.mjs';
import { AdBlocking } from './adblock.mjs';
import { LanSetup } from './lan.mjs';

export const DAEMON_VERSION = '3.14.2';

const AUTO_REGIONS = ['favorites', 'any', 'us', 'eu', 'jp'];
const RULE_KINDS = ['domain_suffix', 'exact_domain', 'domain_keyword', 'cidr', 'geo_ip'];
const RULE_SCOPES = ['general', 'ai_only'];
const RULE_ROUTES = ['direct', 'tunnel', 'reject'];
const LOG_KEEP = 600;

const PLATFORMS = {
  linux: { platform: 'linux', distro: 'Debian GNU/Linux 13 (trixie)' },
  openwrt: { platform: 'openwrt', distro: 'OpenWrt 24.10.2' },
  windows: { platform: 'windows', distro: 'Windows 11 Pro 24H2' },
  macos: { platform: 'macos', distro: 'macOS 15.5' },
};

export class Daemon {
  /**
   * options: servers (count), seed, platform ("linux", "openwrt", "windows",
   * "macos"), account (false: no subscription yet), connectMs, timers (a Set
   * the owner clears on close), sleep (ms -> promise).
   */
  constructor(options = {}) {
    const seed = options.seed ?? 1;
    this.rand = makeRandom(seed);
    this.rt = makeRandom(`${seed}:runtime`);
    this.sleep = options.sleep;
    this.now = () => Date.now();
    this.timing = {
      connectMs: options.connectMs ?? 1400, disconnectMs: 250, changeMs: 400, downloadMs: 900, restartMs: 1500,
      installMs: 3000, repairPhaseMs: 700, reachabilityMs: 3000, clockCheckMs: 60_000,
      // captureMs: how long a capture mode change takes (default: three changeMs)
      ...options.timing,
    };
    this.platform = PLATFORMS[options.platform ?? 'linux'] ?? PLATFORMS.linux;
    this.user = pickUserLocation(this.rand);
    this.startedAt = this.now();
    this.deviceId = this.rand.hex(32);
    this.allServers = makeServers(options.servers ?? 300, this.rand, this.user);
    this.pings = {};
    for (const s of this.allServers) if (this.rand.chance(0.5)) this.pings[s.id] = s.down ? null : s.base_latency;
    this.lastRefresh = Math.floor(this.startedAt / 1000) - 600;
    this.revision = 1000 + this.rand.int(1, 8999);
    this.connectGen = 0;
    this.logs = { main: [], flows: [], home: [] };
    this.logKeep = LOG_KEEP;
    this.onRestart = null;

    this.accounts = new AccountDesk(this, { subscribed: options.account !== false });
    this.s = {
      connected: false,
      connecting: false,
      recovering: false,
      server_id: null,
      last_server_id: null,
      connectedAt: 0,
      auto_server: false,
      auto_region: 'any',
      auto_fallback: false,
      tun_enabled: true,
      capture_mode: 'tun',
      capture_pref: 'tun',
      capture_downgraded: false,
      tproxy_available: this.platform.platform === 'linux' || this.platform.platform === 'openwrt',
      tproxy_works: true,
      kill_switch_enabled: false,
      kill_switch_blocking: false,
      // The switch to capture mode cuts the VPN session for its duration.
      capture_drops_session: false,
      routing_mode: 'full_tunnel',
    };
    this.lan = new LanSetup(this, { openwrt: this.platform.platform === 'openwrt' });
    this.rules = [];
    this.ruleSeq = 0;
    this.rulesPendingUntil = 0;
    this.seedRules();
    this.routing = new RoutingDesk(this);
    this.ads = new AdBlocking(this);
    this.update = {
      channel: 'stable',
      channel_selection: true,
      channel_waiting: false,
      update_available: false,
      downloaded: false,
      latest_version: DAEMON_VERSION,
      installing: null,
      install_result: null,
    };
    this.traffic = null;

    this.support = new SupportDesk({
      rand: this.rt,
      now: this.now,
      onChange: () => this.bump(),
      logText: () => this.logLines(null, 400).lines.join('\n'),
    });
    this.net = new NetworkSetup(this, { clockOffset: round(this.rand.range(-1.5, 1.5), 2) });
    this.diagnostics = new Diagnostics(this, DAEMON_VERSION);
    this.seedLogs();
  }

  // ---- state helpers -------------------------------------------------------

  // The network interfaces, listen settings and router state live in lan.mjs.
  get interfaces() {
    return this.lan.interfaces;
  }

  get router() {
    return this.lan.router;
  }

  get listen() {
    return this.lan.listen;
  }

  bump() {
    this.revision += 1;
  }

  get settings() {
    return this.accounts.settings;
  }

  get account() {
    return this.accounts.account;
  }

  get servers() {
    return this.settings.subscription_url ? this.allServers : [];
  }

  serverById(id) {
    return this.servers.find((s) => s.id === id) ?? null;
  }

  seedRules() {
    const tlds = ['com', 'net', 'org', 'io', 'cn', 'de'];
    for (let i = 0; i < 57; i++) {
      const kind = i % 11 === 0 ? 'cidr' : 'domain_suffix';
      const value = kind === 'cidr' ? `10.${i}.0.0/16` : `site${String(i).padStart(2, '0')}.example.${tlds[i % tlds.length]}`;
      this.addRule({ scope: 'general', route: i % 3 === 0 ? 'tunnel' : 'direct', pattern: { kind, value } });
    }
    this.addRule({ scope: 'general', route: 'direct', pattern: { kind: 'geo_ip', value: 'CN' } });
    const r = this.addRule({ scope: 'ai_only', route: 'tunnel', pattern: { kind: 'domain_suffix', value: 'chatgpt.com' } });
    r.children.push({ id: 'c1', pattern: { kind: 'exact_domain', value: 'cdn.oaistatic.com' } });
    r.children.push({ id: 'c2', pattern: { kind: 'exact_domain', value: 'ab.chatgpt.com' } });
    this.addRule({ scope: 'ai_only', route: 'direct', pattern: { kind: 'domain_keyword', value: 'steamcontent' } });
  }

  addRule({ scope, route, pattern }) {
    this.ruleSeq += 1;
    const rule = { id: `r${this.ruleSeq}`, scope, route, pattern: { kind: pattern.kind, value: pattern.value }, children: [] };
    this.rules.push(rule);
    return rule;
  }

  rulesChanged() {
    this.rulesPendingUntil = this.now() + 2000;
    this.bump();
  }

  log(stream, text, at = this.now()) {
    const list = this.logs[stream];
    list.push({ t: at, text: `${logStamp(at)} ${text}` });
    if (list.length > this.logKeep) list.splice(0, list.length - this.logKeep);
  }

  seedLogs() {
    const t = this.startedAt - 60_000;
    this.log('main', `[Info] qeld ${DAEMON_VERSION} starting (${this.platform.distro})`, t);
    this.log('main', '[qeld] api listening on 127.0.0.1:9847', t + 40);
    this.log('main', `[qeld] servers downloaded: ${this.allServers.length} locations`, t + 900);
    this.log('main', '[Warning] clock check deferring: ntp timeout, retrying', t + 1500);
    this.log('main', '[qeld] clock check success: offset within limits', t + 4200);
    this.log('main', '[Debug] capture: tproxy probe ok, tun ready', t + 4300);
    this.log('main', '[qeld] ai: learned routes loaded → 5 entries', t + 4400);
    this.log('home', '[home] share server disabled', t + 4500);
  }

  /** Apply everything that time has brought since the last request. */
  tick() {
    const now = this.now();
    if (this.rulesPendingUntil && now >= this.rulesPendingUntil) {
      this.rulesPendingUntil = 0;
      this.bump();
    }
    this.support.tick();
    this.advanceTraffic(now);
    this.advanceInstall(now);
    this.net.tick(now);
    this.diagnostics.tick(now);
    this.routing.tick(now);
  }

  // ---- status and connection ----------------------------------------------

  status() {
    const s = this.s;
    const live = s.connected || s.recovering;
    const server = live ? this.serverById(s.server_id) : null;
    const last = this.serverById(s.last_server_id);
    return {
      connected: s.connected,
      recovering: s.recovering,
      server_id: live ? s.server_id : null,
      server_name: server ? server.name : null,
      proxy_socks: '127.0.0.1:1080',
      proxy_http: '127.0.0.1:1081',
      tun_enabled: s.tun_enabled,
      router_enabled: this.router.enabled,
      ai_routing_enabled: s.routing_mode === 'ai_routing',
      uptime_secs: s.connected ? Math.floor((this.now() - s.connectedAt) / 1000) : null,
      last_server_id: s.last_server_id,
      last_server_name: last ? last.name : null,
      device_id: this.deviceId,
      last_refresh: this.lastRefresh,
      state_revision: this.revision,
      routing_rules_pending: this.rulesPendingUntil > this.now(),
      capture_mode: s.tun_enabled ? s.capture_mode : 'tun',
      capture_pref: s.capture_pref,
      capture_downgraded: s.capture_downgraded,
      tproxy_available: s.tproxy_available,
      auto_server: s.connected && s.auto_server,
      auto_region: s.auto_region,
      auto_fallback: s.connected && s.auto_server && s.auto_fallback,
      routing_mode: s.routing_mode,
      router_active: this.router.enabled && s.connected,
      kill_switch_enabled: s.kill_switch_enabled,
      kill_switch_blocking: s.kill_switch_blocking,
      clock: this.net.clockStatus(),
    };
  }

  /** Become connected to a server at once (used by the test controls too). */
  enterConnected(server, { auto = false, fallback = false } = {}) {
    const s = this.s;
    s.connected = true;
    s.connecting = false;
    s.recovering = false;
    s.kill_switch_blocking = false;
    s.server_id = server.id;
    s.last_server_id = server.id;
    s.connectedAt = this.now();
    s.auto_server = auto;
    s.auto_fallback = fallback;
    this.traffic = { up: 0, down: 0, history: [], next: this.now() + 1000 };
    this.log('main', `[qeld] connected to ${server.name} (${server.id}) via ${server.protocol}`);
    this.bump();
  }

  leaveConnected(reason) {
    const s = this.s;
    if (!s.connected && !s.connecting && !s.recovering) {
      // Nothing to end, but ending the session also releases a block.
      if (s.kill_switch_blocking) {
        s.kill_switch_blocking = false;
        this.log('main', `[qeld] kill switch released (${reason})`);
        this.bump();
      }
      return;
    }
    s.connected = false;
    s.connecting = false;
    s.recovering = false;
    s.auto_server = false;
    s.auto_fallback = false;
    s.kill_switch_blocking = false;
    this.traffic = null;
    this.log('main', `[qeld] disconnected (${reason})`);
    this.bump();
  }

  /**
   * The VPN session fails on its own (the server went away). With the kill
   * switch on and traffic captured, the daemon blocks the Internet until the
   * user reconnects or disconnects.
   */
  loseSession() {
    const s = this.s;
    if (!s.connected && !s.recovering) return;
    const block = s.kill_switch_enabled && s.tun_enabled;
    this.connectGen += 1;
    this.leaveConnected('session lost');
    if (block) {
      s.kill_switch_blocking = true;
      this.log('main', '[Warning] kill switch: blocking Internet access until the VPN is back or released');
      this.bump();
    }
  }

  chooseAuto() {
    const region = this.s.auto_region;
    const usable = this.servers.filter((x) => !x.down && !x.is_home_node);
    let pool;
    if (region === 'favorites') pool = usable.filter((x) => x.is_favorite);
    else if (region === 'us') pool = usable.filter((x) => x.country === 'US');
    else if (region === 'eu') pool = usable.filter((x) => EU_COUNTRIES.has(x.country));
    else if (region === 'jp') pool = usable.filter((x) => x.country === 'JP');
    else pool = usable;
    if (region === 'favorites' && !this.servers.some((x) => x.is_favorite)) {
      throw badRequest('Star at least one server to connect to favorites', 'no_favorites');
    }
    const best = (list) => list.reduce((a, b) => (b.base_latency + b.load / 4 < a.base_latency + a.load / 4 ? b : a));
    if (pool.length > 0) return { server: best(pool), fallback: false };
    if (usable.length === 0) throw new ApiError(503, 'No server is reachable', 'no_servers');
    return { server: best(usable), fallback: true };
  }

  async connect(body) {
    objectBody(body);
    let target = null;
    let auto = false;
    if (body.auto === true) {
      auto = true;
      if (this.servers.length === 0) throw badRequest('No servers: add a subscription first', 'no_subscription');
    } else {
      const id = requireString(body, 'server_id');
      target = this.serverById(id);
      if (!target) throw notFound(`Unknown server: ${id}`, 'unknown_server');
    }
    const gen = ++this.connectGen;
    if (this.s.connected) this.leaveConnected('switching server');
    this.s.connecting = true;
    this.log('main', `[Info] connecting to ${auto ? `automatic (${this.s.auto_region})` : target.id}`);
    await this.sleep(this.timing.connectMs);
    if (gen !== this.connectGen) return this.status();
    let pick = { server: target, fallback: false };
    if (auto) {
      try {
        pick = this.chooseAuto();
      } catch (e) {
        this.s.connecting = false;
        throw e;
      }
    }
    if (pick.server.down) {
      this.s.connecting = false;
      this.log('main', `[Error] connect failed: ${pick.server.id} unreachable`);
      this.bump();
      throw new ApiError(502, `Proxy at 127.0.0.1:1080 not ready after 15s (${pick.server.id})`, 'location_unavailable');
    }
    this.enterConnected(pick.server, { auto, fallback: pick.fallback });
    return this.status();
  }

  async disconnect() {
    this.connectGen += 1;
    await this.sleep(this.timing.disconnectMs);
    this.leaveConnected('user request');
    return this.status();
  }

  // ---- traffic, addresses, location ---------------------------------------

  advanceTraffic(now) {
    const tr = this.traffic;
    if (!tr || !this.s.connected) return;
    if (now - tr.next > 120_000) tr.next = now - 120_000;
    while (tr.next <= now) {
      const burst = this.rt.chance(0.15) ? this.rt.range(3, 9) : 1;
      const down = Math.round(this.rt.range(40e3, 600e3) * burst);
      const up = Math.round(down * this.rt.range(0.08, 0.3));
      const congestion = this.rt.chance(0.2) ? this.rt.int(5, 85) : 0;
      tr.down += down;
      tr.up += up;
      tr.history.push({ ts: Math.floor(tr.next / 1000), up, down, congestion });
      if (tr.history.length > 60) tr.history.shift();
      if (this.s.tun_enabled && this.rt.chance(0.6)) this.logFlow(tr.next);
      tr.next += 1000;
    }
  }

  logFlow(at) {
    const site = this.rt.pick(SITES);
    const port = this.rt.int(40000, 60999);
    const udp = this.rt.chance(0.2);
    const proto = udp ? 'udp' : 'tcp';
    let route = `tun -> proxy-${this.s.server_id}`;
    if (site.endsWith('.cn') || site.includes('baidu') || site.includes('qq.com') || site.includes('bilibili')) route = 'tun -> direct';
    if (site.startsWith('ads.') || site.startsWith('telemetry.')) route = 'tun -> block';
    if (udp) route = 'dns-in -> dns-remote';
    const dest = udp ? `${this.rt.pick(['1.1.1.1', '8.8.8.8', '9.9.9.9'])}:53` : `${site}:443`;
    this.log('flows', `from ${proto}:192.168.1.23:${port} accepted ${proto}:${dest} [${route}]`, at);
  }

  trafficAnswer() {
    const tr = this.traffic;
    if (!tr || !this.s.connected) return { uplink: null, downlink: null, history: [] };
    return { uplink: tr.up, downlink: tr.down, history: tr.history.slice(-30) };
  }

  ipAnswer() {
    if (!this.s.connected) return { ipv4: this.user.ipv4, ipv6: '' };
    const server = this.serverById(this.s.server_id);
    const h = [...server.id].reduce((a, c) => (a * 31 + c.charCodeAt(0)) >>> 0, 7);
    return {
      ipv4: `185.${(h >> 8) & 255}.${(h >> 16) & 255}.${(h & 253) + 1}`,
      ipv6: h % 3 === 0 ? '' : `2a0e:${(h & 0xffff).toString(16)}:${((h >> 16) & 0xffff).toString(16)}::${(h % 250) + 2}`,
      country: server.country,
    };
  }

  // ---- pings ---------------------------------------------------------------

  /** One measurement: the server's latency with jitter, or null when it is down. */
  measure(server) {
    const v = server.down ? null : Math.max(1, Math.round(server.base_latency * this.rt.range(0.9, 1.25)));
    this.pings[server.id] = v;
    return v;
  }

  // ---- logs ----------------------------------------------------------------

  logLines(stream, count = 300) {
    if (stream) {
      const list = this.logs[stream];
      return { lines: list.slice(-count).map((e) => e.text), context: [] };
    }
    const all = [...this.logs.main, ...this.logs.flows, ...this.logs.home].sort((a, b) => a.t - b.t);
    const lines = all.slice(-count);
    const context = all.slice(Math.max(0, all.length - count - 100), all.length - lines.length);
    return { lines: lines.map((e) => e.text), context: context.map((e) => e.text) };
  }

  // ---- update endpoints ----------------------------------------------------

  updateStatus() {
    const u = this.update;
    const out = {
      channel: u.channel,
      channel_selection: u.channel_selection,
      channel_waiting: u.channel_waiting,
      update_available: u.update_available,
      downloaded: u.downloaded,
      latest_version: u.latest_version,
      current_version: DAEMON_VERSION,
    };
    if (u.install_result) out.install_result = { ...u.install_result };
    return out;
  }

  advanceInstall(now) {
    const inst = this.update.installing;
    if (!inst || now < inst.doneAt) return;
    this.update.installing = null;
    this.update.install_result = { status: 'succeeded', target_version: inst.version, message: 'Update installed' };
    this.update.update_available = false;
    this.update.downloaded = false;
    this.bump();
  }

  // ---- routes --------------------------------------------------------------

  routes() {
    return [
      ['GET', '/api/version', () => ({ version: DAEMON_VERSION, distro: this.platform.distro, arch: 'x86_64' })],
      ['GET', '/api/status', () => this.status()],
      ['GET', '/api/servers', () => ({
        servers: this.servers.map(publicServer),
        last_refresh: this.lastRefresh,
        pings: Object.fromEntries(Object.entries(this.pings).filter(([id]) => this.serverById(id))),
      })],
      ['POST', '/api/servers/favorite', ({ body }) => {
        objectBody(body);
        const server = this.serverById(requireString(body, 'server_id'));
        if (!server) throw notFound('Unknown server', 'unknown_server');
        const fav = requireBool(body, 'favorite');
        if (server.is_favorite !== fav) {
          server.is_favorite = fav;
          this.bump();
        }
        return { server_id: server.id, favorite: fav };
      }],
      ['POST', '/api/connect', ({ body }) => this.connect(body)],
      ['POST', '/api/disconnect', () => this.disconnect()],
      ['GET', '/api/auto', () => ({ region: this.s.auto_region })],
      ['POST', '/api/auto', ({ body }) => {
        objectBody(body);
        const region = requireOneOf(body, 'region', AUTO_REGIONS);
        if (region !== this.s.auto_region) {
          this.s.auto_region = region;
          this.bump();
        }
        return { region };
      }],
      ['GET', '/api/ip', () => this.ipAnswer()],
      ['GET', '/api/traffic', () => this.trafficAnswer()],
      ['GET', '/api/location', () => ({
        lat: this.user.lat, lon: this.user.lon, city: this.user.city, country: this.user.country, ip: this.user.ipv4,
      })],

      // settings, account, subscription; network set-up
      ...this.accounts.routes(),
      ...this.net.routes(),

      // remote control and router
      ...this.lan.routes(),

      // routing
      ...this.routing.routes(),
      ['GET', '/api/routing/rules', ({ query }) => this.queryRules(query)],
      ['POST', '/api/routing/rules', ({ body }) => {
        const rule = this.checkRule(objectBody(body));
        this.checkDuplicate(rule, null);
        const added = this.addRule(rule);
        this.rulesChanged();
        return structuredClone(added);
      }],
      ['POST', '/api/routing/rules/bulk', ({ body }) => this.bulkRules(objectBody(body))],
      ['PATCH', /^\/api\/routing\/rules\/([^/]+)$/, ({ params, body }) => {
        const rule = this.ruleById(params[0]);
        objectBody(body);
        const merged = this.checkRule({
          scope: body.scope ?? rule.scope,
          route: body.route ?? rule.route,
          pattern: body.pattern ?? rule.pattern,
        });
        this.checkDuplicate(merged, rule);
        Object.assign(rule, { scope: merged.scope, route: merged.route, pattern: merged.pattern });
        this.rulesChanged();
        return structuredClone(rule);
      }],
      ['DELETE', /^\/api\/routing\/rules\/([^/]+)$/, ({ params }) => {
        const rule = this.ruleById(params[0]);
        this.rules = this.rules.filter((r) => r !== rule);
        this.rulesChanged();
        return new Reply(204, null);
      }],
      ['DELETE', /^\/api\/routing\/rules\/([^/]+)\/children\/([^/]+)$/, ({ params }) => {
        const rule = this.ruleById(params[0]);
        const child = rule.children.find((c) => c.id === decodeURIComponent(params[1]));
        if (!child) throw notFound('Unknown rule child');
        rule.children = rule.children.filter((c) => c !== child);
        this.rulesChanged();
        return new Reply(204, null);
      }],

      // ad blocking
      ...this.ads.routes(),

      // diagnostics
      ...this.diagnostics.routes(),

      // local update endpoints
      ['GET', '/api/update', () => this.updateStatus()],
      ['POST', '/api/update', () => {
        const u = this.update;
        if (u.installing) throw conflict('An update is being installed', 'install_running');
        if (!u.update_available || !u.downloaded) throw conflict('No update is ready to install', 'no_update');
        u.installing = { version: u.latest_version, doneAt: this.now() + this.timing.installMs };
        u.install_result = { status: 'pending', target_version: u.latest_version };
        this.bump();
        return this.updateStatus();
      }],
      ['POST', '/api/update/check', async () => {
        await this.sleep(this.timing.changeMs);
        return this.updateStatus();
      }],
      ['GET', '/api/update/channel', () => ({ channel: this.update.channel, channel_selection: this.update.channel_selection })],
      ['POST', '/api/update/channel', ({ body }) => {
        objectBody(body);
        if (!this.update.channel_selection) throw conflict('The update channel is fixed on this machine', 'channel_fixed');
        if (body.channel !== 'stable' && body.channel !== 'beta') throw badRequest('Unknown update channel', 'unknown_channel');
        if (body.channel !== this.update.channel) {
          this.update.channel = body.channel;
          this.bump();
        }
        return this.updateStatus();
      }],

      ...this.support.routes(),
    ];
  }

  // ---- pieces of the answers above ----------------------------------------

  lanIp() {
    return this.lan.lanIp();
  }

  ruleById(rawId) {
    const id = decodeURIComponent(rawId);
    const rule = this.rules.find((r) => r.id === id);
    if (!rule) throw notFound(`Unknown rule: ${id}`, 'unknown_rule');
    return rule;
  }

  checkRule(body) {
    const scope = requireOneOf(body, 'scope', RULE_SCOPES);
    const route = requireOneOf(body, 'route', RULE_ROUTES);
    if (!isObject(body.pattern)) throw badRequest('"pattern" must be an object with kind and value');
    const kind = requireOneOf(body.pattern, 'kind', RULE_KINDS);
    const value = checkPatternValue(kind, body.pattern.value);
    return { scope, route, pattern: { kind, value } };
  }

  checkDuplicate(rule, self) {
    const dup = this.rules.find((r) => r !== self && r.scope === rule.scope && r.pattern.kind === rule.pattern.kind
      && r.pattern.value === rule.pattern.value);
    if (dup) throw conflict(`A rule for ${rule.pattern.value} exists already`, 'duplicate_rule');
  }

  queryRules(query) {
    const scope = query.get('scope');
    const route = query.get('route');
    const kind = query.get('kind');
    const q = (query.get('q') ?? '').trim().toLowerCase();
    const num = (name) => {
      const v = query.get(name);
      if (v === null) return null;
      if (!/^\d+$/.test(v)) throw badRequest(`"${name}" must be a whole number`);
      return Number(v);
    };
    const offset = num('offset') ?? 0;
    const limit = num('limit');
    if (scope !== null && !RULE_SCOPES.includes(scope)) throw badRequest(`Unknown scope: ${scope}`);
    const match = this.rules.filter((r) => (scope === null || r.scope === scope) && (route === null || r.route === route)
      && (kind === null || r.pattern.kind === kind) && (q === '' || r.pattern.value.toLowerCase().includes(q)));
    const page = limit === null ? match.slice(offset) : match.slice(offset, offset + limit);
    return { rules: structuredClone(page), total: match.length, pending: this.rulesPendingUntil > this.now() };
  }

  bulkRules(body) {
    const scope = requireOneOf(body, 'scope', RULE_SCOPES);
    const route = requireOneOf(body, 'route', RULE_ROUTES);
    const kind = requireOneOf(body, 'kind', RULE_KINDS);
    if (typeof body.text !== 'string') throw badRequest('"text" must be text');
    const values = [];
    body.text.split(/\r?\n/).forEach((line, i) => {
      const entry = line.trim();
      if (entry === '' || entry.startsWith('#')) return;
      try {
        values.push(checkPatternValue(kind, entry));
      } catch {
        throw badRequest(`Line ${i + 1}: "${entry}" is not a valid ${kind === 'cidr' ? 'IP address or CIDR block' : 'entry'}`, 'invalid_rule');
      }
    });
    const wanted = new Set(values);
    const others = this.rules.filter((r) => r.scope === scope && r.pattern.kind === kind && r.route !== route && wanted.has(r.pattern.value));
    if (others.length) {
      throw conflict(`${others[0].pattern.value} already has a ${others[0].route} rule`, 'duplicate_rule');
    }
    const kept = new Set();
    this.rules = this.rules.filter((r) => {
      if (r.scope !== scope || r.route !== route || r.pattern.kind !== kind) return true;
      if (!wanted.has(r.pattern.value)) return false;
      kept.add(r.pattern.value);
      return true;
    });
    let added = 0;
    for (const value of wanted) {
      if (!kept.has(value)) {
        this.addRule({ scope, route, pattern: { kind, value } });
        added++;
      }
    }
    this.rulesChanged();
    return { total: wanted.size, added };
  }

}

function checkPatternValue(kind, raw) {
  if (typeof raw !== 'string' || raw.trim() === '') throw badRequest('The rule value is empty', 'invalid_rule');
  const value = raw.trim();
  const ok = {
    domain_suffix: () => isDomain(value.replace(/^\./, '')),
    exact_domain: () => isDomain(value),
    domain_keyword: () => /^[a-z0-9.-]+$/i.test(value),
    cidr: () => isCidr(value),
    geo_ip: () => /^[A-Za-z]{2}$/.test(value),
  }[kind]();
  if (!ok) throw badRequest(`"${value}" is not a valid ${kind} value`, 'invalid_rule');
  return kind === 'geo_ip' ? value.toUpperCase() : kind === 'domain_suffix' ? value.replace(/^\./, '').toLowerCase() : value;
}

