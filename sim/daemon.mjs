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
  ApiError, badRequest, conflict, isObject, notFound, objectBody, requireBool,
  requireOneOf, requireString,
} from './http_util.mjs';
import { SupportDesk } from './support.mjs';
import { NetworkSetup } from './network.mjs';
import { AccountDesk } from './account.mjs';
import { Diagnostics } from './diagnostics.mjs';
import { RoutingDesk } from './routing.mjs';
import { AdBlocking } from './adblock.mjs';
import { LanSetup } from './lan.mjs';
import { RulesBook } from './rules.mjs';

export const DAEMON_VERSION = '3.14.2';

const AUTO_REGIONS = ['favorites', 'any', 'us', 'eu', 'jp'];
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
    this.routingRules = new RulesBook(this);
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

  /** The manual rules in the daemon's order (see rules.mjs). */
  get rules() {
    return this.routingRules.list;
  }

  addRule(rule) {
    return this.routingRules.add(rule);
  }

  rulesChanged() {
    this.routingRules.changed();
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
    this.routingRules.tick(now);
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
      routing_rules_pending: this.routingRules.pending,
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
      ...this.routingRules.routes(),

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
}
