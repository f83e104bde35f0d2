// The daemon stand-in's network set-up: capture mode, kill switch, DNS leak
// protection, the clock check, restore-on-start, outbound optimisation, the
// LAN proxy and the home node. The state of the VPN session itself (and the
// capture and kill-switch flags of the status) stays on the daemon; this
// module changes it the way the daemon would and answers the calls.
//
// Everything that time brings (a home node's reachability result, the
// periodic clock check, a drifting clock) is applied lazily by `tick()`.

import { ApiError, badRequest, conflict, isObject, objectBody, requireBool, requireOneOf } from './http_util.mjs';
import { round } from './data.mjs';

/** Beyond this many seconds from network time the clock check warns. */
export const CLOCK_LIMIT_S = 60;
const HOME_PORT = 52731;
const REACHABILITY = ['ok', 'ipv6_only', 'unreachable'];

export class NetworkSetup {
  /** daemon: the owning Daemon (status flags, log, bump, sleep, timing). */
  constructor(daemon, { clockOffset = 0 } = {}) {
    this.d = daemon;
    this.capturing = false;
    this.dns = { enabled: true, servers: ['10.88.0.1'], apply_fails: false };
    this.lanProxy = { enabled: false, http: true };
    // outcome: what the reachability check from outside will find;
    // fails: the share server cannot start (its port is taken).
    this.home = { enabled: false, since: 0, outcome: 'ok', fails: false, reported: false, lan_subnets: null };
    const now = daemon.now();
    // offset: network time minus this computer's clock, in seconds, at
    // `since`; drift: seconds per second by which that grows.
    this.clock = { offset: clockOffset, drift: 0, since: now, fails: false, hidden: false, measured: null, nextCheck: 0 };
    this.measureClock();
  }

  get s() {
    return this.d.s;
  }

  tick(now) {
    const c = this.clock;
    if (now >= c.nextCheck) {
      const before = c.measured?.state;
      this.measureClock();
      if (c.measured.state !== before) this.d.bump();
    }
    const h = this.home;
    if (h.enabled && !h.fails && !h.reported && now - h.since >= this.d.timing.reachabilityMs) {
      h.reported = true;
      const text = { ok: 'reachable from outside', ipv6_only: 'reachable over IPv6 only', unreachable: 'NOT reachable from outside' };
      this.d.log('home', `[home] reachability check: ${text[h.outcome]}`);
      this.d.bump();
    }
  }

  // ---- clock -----------------------------------------------------------------

  /** The offset as it stands now, with the drift since the last setting. */
  clockOffsetNow() {
    const c = this.clock;
    return c.offset + (c.drift * (this.d.now() - c.since)) / 1000;
  }

  measureClock() {
    const c = this.clock;
    c.nextCheck = this.d.now() + this.d.timing.clockCheckMs;
    if (c.fails) {
      c.measured = { state: 'unavailable', offset_seconds: null };
      this.d.log('main', '[Warning] clock check failed: ntp timeout');
      return;
    }
    const offset = round(this.clockOffsetNow(), 2);
    c.measured = { state: Math.abs(offset) >= CLOCK_LIMIT_S ? 'warning' : 'ok', offset_seconds: offset };
  }

  /** The status's `clock` member, or undefined when the daemon reports none. */
  clockStatus() {
    return this.clock.hidden ? undefined : { ...this.clock.measured };
  }

  // ---- answers ---------------------------------------------------------------

  dnsAnswer() {
    const s = this.s;
    const captured = s.connected && s.tun_enabled;
    const active = this.dns.enabled && captured && !this.dns.apply_fails;
    return { enabled: this.dns.enabled, active, servers: active ? [...this.dns.servers] : [] };
  }

  lanProxyAnswer() {
    const on = this.lanProxy.enabled;
    const ip = this.d.lanIp();
    return {
      enabled: on,
      socks_addr: on ? `${ip}:1080` : null,
      http_addr: on && this.lanProxy.http ? `${ip}:1081` : null,
    };
  }

  homeSubnets() {
    if (this.home.lan_subnets) return [...this.home.lan_subnets];
    const nets = [];
    for (const i of this.d.interfaces) {
      if (!i.available || i.wan) continue;
      for (const a of i.addresses) {
        const m = /^(\d+)\.(\d+)\.(\d+)\.\d+\/24$/.exec(a);
        if (m) nets.push(`${m[1]}.${m[2]}.${m[3]}.0/24`);
      }
    }
    return nets;
  }

  homeAnswer() {
    const h = this.home;
    if (!h.enabled) {
      return { enabled: false, running: false, port: null, reachable: null, external_ip: null, lan_subnets: [], message: null };
    }
    if (h.fails) {
      return {
        enabled: true, running: false, port: null, reachable: null, external_ip: null, lan_subnets: this.homeSubnets(),
        message: `Could not listen on TCP port ${HOME_PORT}: address already in use`,
      };
    }
    const checked = this.d.now() - h.since >= this.d.timing.reachabilityMs;
    const reachable = checked ? h.outcome : 'pending';
    let message = null;
    if (!checked) message = 'Checking reachability from outside…';
    else if (h.outcome === 'unreachable') message = `Forward TCP port ${HOME_PORT} on your router to ${this.d.lanIp()} to share this node.`;
    return {
      enabled: true,
      running: true,
      port: HOME_PORT,
      reachable,
      external_ip: h.outcome === 'ipv6_only' && checked ? this.d.user.ipv6 ?? '2001:db8:4a1::23' : this.d.user.ipv4,
      lan_subnets: this.homeSubnets(),
      message,
    };
  }

  // ---- capture -----------------------------------------------------------------

  async setCapture(body) {
    objectBody(body);
    const mode = requireOneOf(body, 'mode', ['tproxy', 'tun', 'proxy_only']);
    const s = this.s;
    if (mode === 'tproxy' && !s.tproxy_available) throw badRequest('TPROXY is not available on this system', 'tproxy_unavailable');
    if (this.capturing) throw conflict('A capture mode change is already running', 'capture_busy');
    this.capturing = true;
    const d = this.d;
    d.log('main', `[qeld] capture: switching to ${mode}`);
    // Rebuilding the capture may cut the VPN session for a moment.
    const dropped = s.capture_drops_session && s.connected;
    if (dropped) {
      s.connected = false;
      s.recovering = true;
      d.bump();
    }
    try {
      await d.sleep(d.timing.captureMs ?? d.timing.changeMs * 3);
      if (mode === 'proxy_only') {
        s.tun_enabled = false;
      } else if (mode === 'tun') {
        Object.assign(s, { tun_enabled: true, capture_mode: 'tun', capture_pref: 'tun', capture_downgraded: false });
      } else if (s.tproxy_works) {
        Object.assign(s, { tun_enabled: true, capture_mode: 'tproxy', capture_pref: 'tproxy', capture_downgraded: false });
      } else {
        Object.assign(s, { tun_enabled: true, capture_mode: 'tun', capture_pref: 'tun', capture_downgraded: true });
        d.log('main', '[Warning] tproxy failed to start, falling back to tun');
      }
      if (dropped && s.recovering) {
        s.recovering = false;
        s.connected = true;
      }
      d.log('main', `[qeld] capture: ${s.tun_enabled ? s.capture_mode : 'proxy only'} active`);
      d.bump();
    } finally {
      this.capturing = false;
    }
    return { mode, capture_mode: s.tun_enabled ? s.capture_mode : 'tun' };
  }

  // ---- routes -------------------------------------------------------------------

  routes() {
    const d = this.d;
    const s = () => this.s;
    return [
      ['POST', '/api/capture', ({ body }) => this.setCapture(body)],
      ['POST', '/api/capture/dismiss-notice', () => {
        if (s().capture_downgraded) {
          s().capture_downgraded = false;
          d.bump();
        }
        return { ok: true };
      }],
      ['POST', '/api/restore-connection', ({ body }) => {
        d.settings.restore_connection = requireBool(objectBody(body), 'enabled');
        d.bump();
        return { enabled: d.settings.restore_connection };
      }],
      ['POST', '/api/outbound-optimization', async ({ body }) => {
        const v = requireOneOf(objectBody(body), 'optimization', ['throughput', 'latency']);
        await d.sleep(d.timing.changeMs);
        d.settings.outbound_optimization = v;
        d.bump();
        return { optimization: v };
      }],
      ['POST', '/api/kill-switch', ({ body }) => {
        const enabled = requireBool(objectBody(body), 'enabled');
        s().kill_switch_enabled = enabled;
        if (!enabled && s().kill_switch_blocking) {
          s().kill_switch_blocking = false;
          d.log('main', '[qeld] kill switch off: Internet access restored');
        }
        d.bump();
        return { enabled };
      }],
      ['GET', '/api/dns-leak-protection', () => this.dnsAnswer()],
      ['POST', '/api/dns-leak-protection', async ({ body }) => {
        const enabled = requireBool(objectBody(body), 'enabled');
        await d.sleep(d.timing.changeMs);
        this.dns.enabled = enabled;
        if (enabled && s().connected && s().tun_enabled && this.dns.apply_fails) {
          d.log('main', '[Error] dns: could not point the system resolver at the local stub');
        }
        d.bump();
        return this.dnsAnswer();
      }],
      ['GET', '/api/clock', async ({ query }) => {
        const refresh = query.get('refresh');
        if (refresh !== null && refresh !== 'true' && refresh !== 'false') throw badRequest('"refresh" must be true or false');
        if (refresh === 'true') {
          await d.sleep(d.timing.changeMs);
          this.measureClock();
          d.bump();
        }
        return this.clockStatus() ?? { state: 'unknown', offset_seconds: null };
      }],
      ['GET', '/api/lan-proxy', () => this.lanProxyAnswer()],
      ['POST', '/api/lan-proxy', async ({ body }) => {
        const enabled = requireBool(objectBody(body), 'enabled');
        await d.sleep(d.timing.changeMs);
        if (enabled !== this.lanProxy.enabled) {
          this.lanProxy.enabled = enabled;
          d.log('main', `[qeld] lan proxy ${enabled ? `listening on ${d.lanIp()}:1080/1081` : 'off'}`);
          if (s().connected) d.log('main', '[qeld] reconnecting the session to apply the proxy change');
        }
        d.bump();
        return this.lanProxyAnswer();
      }],
      ['GET', '/api/home-server', () => this.homeAnswer()],
      ['POST', '/api/home-server', async ({ body }) => {
        objectBody(body);
        const enabled = requireBool(body, 'enabled');
        if (body.name !== undefined && body.name !== null && typeof body.name !== 'string') throw badRequest('"name" must be text or null');
        if (enabled && !d.account) throw badRequest('A home node needs a subscription', 'no_subscription');
        await d.sleep(d.timing.changeMs);
        Object.assign(this.home, { enabled, since: d.now(), reported: false });
        if (!enabled) d.log('home', '[home] share server stopped');
        else if (this.home.fails) d.log('home', `[home] share server failed: port ${HOME_PORT} already in use`);
        else d.log('home', `[home] share server listening on :${HOME_PORT}`);
        d.bump();
        return this.homeAnswer();
      }],
    ];
  }

  // ---- test controls ------------------------------------------------------------

  /** Applies the network parts of a state patch from the test controls. */
  applyPatch(patch) {
    if ('clock' in patch) {
      const c = this.clock;
      if (patch.clock === null) {
        c.hidden = true;
      } else {
        if (!isObject(patch.clock)) throw new ApiError(400, '"clock" must be an object or null');
        const p = patch.clock;
        c.hidden = false;
        for (const key of ['offset_seconds', 'drift']) {
          if (key in p && p[key] !== null && typeof p[key] !== 'number') throw new ApiError(400, `"clock.${key}" must be a number`);
        }
        if ('fails' in p) c.fails = Boolean(p.fails);
        if (typeof p.offset_seconds === 'number') {
          c.offset = p.offset_seconds;
          c.since = this.d.now();
        }
        if (typeof p.drift === 'number') {
          c.offset = this.clockOffsetNow();
          c.since = this.d.now();
          c.drift = p.drift;
        }
        this.measureClock();
        // An explicit state stands until the next check.
        if (typeof p.state === 'string') c.measured.state = p.state;
        if ('offset_seconds' in p && p.offset_seconds === null) c.measured.offset_seconds = null;
      }
    }
    if ('dns' in patch) {
      if (!isObject(patch.dns)) throw new ApiError(400, '"dns" must be an object');
      const p = patch.dns;
      if ('enabled' in p) this.dns.enabled = Boolean(p.enabled);
      if ('apply_fails' in p) this.dns.apply_fails = Boolean(p.apply_fails);
      if (Array.isArray(p.servers)) this.dns.servers = p.servers.map(String);
    }
    if ('lan_proxy' in patch) {
      if (!isObject(patch.lan_proxy)) throw new ApiError(400, '"lan_proxy" must be an object');
      const p = patch.lan_proxy;
      if ('enabled' in p) this.lanProxy.enabled = Boolean(p.enabled);
      if ('http' in p) this.lanProxy.http = Boolean(p.http);
    }
    if ('home' in patch) {
      if (!isObject(patch.home)) throw new ApiError(400, '"home" must be an object');
      const p = patch.home;
      if ('outcome' in p) {
        if (!REACHABILITY.includes(p.outcome)) throw new ApiError(400, `"home.outcome" must be one of ${REACHABILITY.join(', ')}`);
        this.home.outcome = p.outcome;
        this.home.reported = false;
      }
      if ('fails' in p) this.home.fails = Boolean(p.fails);
      if ('lan_subnets' in p) this.home.lan_subnets = Array.isArray(p.lan_subnets) ? p.lan_subnets.map(String) : null;
      if ('enabled' in p) Object.assign(this.home, { enabled: Boolean(p.enabled), since: this.d.now(), reported: false });
    }
  }
}
