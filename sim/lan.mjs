// The daemon stand-in's place in the local network: the interfaces it sees,
// the listen settings for remote control (a change restarts the API) and
// router mode with LAN DNS. The restart itself is the server's (qeld-sim.mjs
// goes away for `restartMs` through `onRestart`, or for good when the test
// asked for a restart that never comes back).

import { ApiError, badRequest, conflict, isObject, objectBody, requireBool } from './http_util.mjs';

const PRESETS = {
  desktop: [
    { name: 'eth0', ip: '192.168.1.23', addresses: ['192.168.1.23/24', 'fe80::1c2d:3eff:fe4f:5a6b/64'], available: true, wan: true },
    { name: 'wlan0', ip: '192.168.1.57', addresses: ['192.168.1.57/24'], available: true, wan: false },
    { name: 'enx0050b6', ip: '10.42.0.1', addresses: ['10.42.0.1/24'], available: true, wan: false },
    { name: 'docker0', ip: '172.17.0.1', addresses: ['172.17.0.1/16'], available: false, wan: false },
  ],
  openwrt: [
    { name: 'br-lan', ip: '192.168.1.1', addresses: ['192.168.1.1/24', 'fd00:ab:cd::1/60'], available: true, wan: false },
    { name: 'wan', ip: '100.64.12.34', addresses: ['100.64.12.34/22'], available: true, wan: true },
    { name: 'wlan0', ip: '', addresses: [], available: false, wan: false },
  ],
};

const RESTARTS = ['back', 'gone'];

function copyInterfaces(list) {
  return list.map((i) => ({ ...i, addresses: [...i.addresses] }));
}

/** One interface record of a test's `interfaces` list, checked and filled in. */
function interfaceRecord(raw, index) {
  if (!isObject(raw) || typeof raw.name !== 'string' || raw.name === '') {
    throw new ApiError(400, `"interfaces[${index}]" needs a name`);
  }
  const ip = typeof raw.ip === 'string' ? raw.ip : '';
  const addresses = Array.isArray(raw.addresses) ? raw.addresses.map(String) : ip ? [`${ip}/24`] : [];
  return { name: raw.name, ip, addresses, available: raw.available !== false, wan: raw.wan === true };
}

export class LanSetup {
  /** daemon: the owning Daemon (status flags, log, bump, sleep, timing, onRestart). */
  constructor(daemon, { openwrt = false } = {}) {
    this.d = daemon;
    this.interfaces = copyInterfaces(openwrt ? PRESETS.openwrt : PRESETS.desktop);
    this.listen = { interface: null, username: '', password: '' };
    this.router = {
      enabled: false,
      lan_interfaces: [],
      wan_interface: null,
      dns: { enabled: false, port: 53, port53_available: true },
    };
    // How the API comes out of the next restarts: "back" after restartMs,
    // or "gone" until a test brings it back.
    this.restart = 'back';
  }

  get openwrt() {
    return this.d.platform.platform === 'openwrt';
  }

  lanIp() {
    return this.interfaces.find((i) => i.available && i.ip)?.ip ?? '0.0.0.0';
  }

  // ---- answers ---------------------------------------------------------------

  listenAnswer() {
    const name = this.listen.interface;
    const iface = this.interfaces.find((i) => i.name === name);
    return { interface: name, username: this.listen.username, ip: iface ? iface.ip : '' };
  }

  routerAnswer() {
    const r = this.router;
    return {
      enabled: r.enabled,
      interfaces: copyInterfaces(this.interfaces),
      lan_interfaces: [...r.lan_interfaces],
      wan_interface: r.wan_interface,
      wan_interfaces: this.interfaces.filter((i) => i.wan).map((i) => i.name),
      detected_wan: this.interfaces.find((i) => i.wan)?.name ?? '',
      openwrt: this.openwrt,
      dns: { ...r.dns, active: r.enabled && r.dns.enabled && this.d.s.connected },
    };
  }

  // ---- changes ---------------------------------------------------------------

  setListen(body) {
    objectBody(body);
    const name = body.interface ?? null;
    if (name !== null && (typeof name !== 'string' || !this.interfaces.some((i) => i.name === name))) {
      throw badRequest(`Unknown interface: ${name}`, 'unknown_interface');
    }
    for (const key of ['username', 'password']) {
      if (body[key] !== undefined && typeof body[key] !== 'string') throw badRequest(`"${key}" must be text`);
    }
    if (name !== null && body.password && !body.username && !this.listen.username) {
      throw badRequest('A password needs a user name', 'username_required');
    }
    this.listen.interface = name;
    if (name !== null && body.username) this.listen.username = body.username;
    if (name !== null && body.password) this.listen.password = body.password;
    this.d.log('main', `[qeld] control api restarting on ${name ?? 'localhost only'}`);
    this.d.bump();
    // Answer first, then restart: the server goes away for a moment, or for good.
    const ms = this.restart === 'gone' ? 0 : this.d.timing.restartMs;
    setImmediate(() => this.d.onRestart?.(ms, this.listen));
    return { ok: true, restarting: true };
  }

  async setRouter(body) {
    objectBody(body);
    const enabled = requireBool(body, 'enabled');
    const lan = body.lan_interfaces ?? [];
    if (!Array.isArray(lan) || lan.some((n) => typeof n !== 'string')) throw badRequest('"lan_interfaces" must be a list of names');
    const wan = body.wan_interface ?? null;
    if (wan !== null && (typeof wan !== 'string' || !this.interfaces.some((i) => i.name === wan))) {
      throw badRequest(`Unknown WAN interface: ${wan}`, 'unknown_interface');
    }
    for (const name of lan) {
      const iface = this.interfaces.find((i) => i.name === name);
      if (!iface) throw badRequest(`Unknown interface: ${name}`, 'unknown_interface');
      if (!iface.available || iface.wan || name === wan) throw badRequest(`${name} cannot serve as a LAN interface`, 'interface_unavailable');
    }
    if (enabled && lan.length === 0) throw badRequest('Choose at least one LAN interface', 'no_lan');
    if (enabled && !this.d.s.tun_enabled) throw conflict('Router mode needs capture mode TPROXY or TUN', 'capture_required');
    await this.d.sleep(this.d.timing.changeMs);
    Object.assign(this.router, { enabled, lan_interfaces: [...new Set(lan)].sort(), wan_interface: wan });
    this.d.log('main', `[qeld] router mode ${enabled ? `on: lan ${this.router.lan_interfaces.join(', ')}` : 'off'}`);
    this.d.bump();
    return this.routerAnswer();
  }

  async setRouterDns(body) {
    objectBody(body);
    const enabled = requireBool(body, 'enabled');
    const port = body.port ?? 53;
    if (!Number.isInteger(port) || port < 1 || port > 65535) throw badRequest('"port" must be a port number');
    if (enabled && port === 53 && !this.router.dns.port53_available) throw conflict('Port 53 is in use on the LAN addresses', 'port_in_use');
    await this.d.sleep(this.d.timing.changeMs);
    Object.assign(this.router.dns, { enabled, port });
    this.d.bump();
    return this.routerAnswer().dns;
  }

  routes() {
    return [
      ['GET', '/api/listen', () => this.listenAnswer()],
      ['POST', '/api/listen', ({ body }) => this.setListen(body)],
      ['GET', '/api/interfaces', () => ({ interfaces: this.interfaces.map(({ name, ip }) => ({ name, ip })) })],
      ['GET', '/api/router', () => this.routerAnswer()],
      ['POST', '/api/router', ({ body }) => this.setRouter(body)],
      ['POST', '/api/router/dns', ({ body }) => this.setRouterDns(body)],
    ];
  }

  // ---- test controls (POST /__sim/state) ----------------------------------------

  /**
   * interfaces: "desktop", "openwrt" or a list of {name, ip, addresses,
   *   available, wan}: the interfaces the daemon sees from now on (one that
   *   leaves the list has gone away; the listen settings keep naming it);
   * listen_restart: "back" or "gone": how the API comes out of the next restarts;
   * router {enabled, lan_interfaces, wan_interface}: router mode as it stands;
   * router_dns {enabled, port, port53_available}: LAN DNS and whether port 53 is free.
   */
  applyPatch(patch) {
    if ('interfaces' in patch) {
      const p = patch.interfaces;
      if (typeof p === 'string') {
        if (!(p in PRESETS)) throw new ApiError(400, `Unknown interface preset: ${p}`);
        this.interfaces = copyInterfaces(PRESETS[p]);
      } else if (Array.isArray(p)) {
        this.interfaces = p.map(interfaceRecord);
      } else throw new ApiError(400, '"interfaces" must be a preset name or a list');
    }
    if ('listen_restart' in patch) {
      if (!RESTARTS.includes(patch.listen_restart)) throw new ApiError(400, `"listen_restart" must be one of ${RESTARTS.join(', ')}`);
      this.restart = patch.listen_restart;
    }
    if ('router' in patch) {
      if (!isObject(patch.router)) throw new ApiError(400, '"router" must be an object');
      const p = patch.router;
      if ('enabled' in p) this.router.enabled = Boolean(p.enabled);
      if (Array.isArray(p.lan_interfaces)) this.router.lan_interfaces = p.lan_interfaces.map(String);
      if ('wan_interface' in p) this.router.wan_interface = p.wan_interface === null ? null : String(p.wan_interface);
    }
    if ('router_dns' in patch) {
      if (!isObject(patch.router_dns)) throw new ApiError(400, '"router_dns" must be an object');
      const p = patch.router_dns;
      if ('enabled' in p) this.router.dns.enabled = Boolean(p.enabled);
      if (Number.isInteger(p.port)) this.router.dns.port = p.port;
      if ('port53_available' in p) this.router.dns.port53_available = Boolean(p.port53_available);
    }
  }
}
