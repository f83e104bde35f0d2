// The daemon stand-in's account side: the stored settings, the subscription
// (whose update downloads the server list and registers this machine as one
// of the account's devices), the account's usage and its devices, and the
// logout that removes this machine again.
//
// The subscription URL carries the account's credential: it is never written
// to the daemon's log.

import { ApiError, badRequest, conflict, isHttpUrl, isObject, notFound, objectBody, requireString } from './http_util.mjs';

/** Subscription updates allowed within a minute before the service refuses. */
const UPDATES_PER_MINUTE = 6;
const REFUSALS = {
  rate_limited: () => new ApiError(429, 'The subscription service refused: too many refreshes, try again in a minute', 'subscription_rate_limited'),
  too_many_devices: () => new ApiError(400, 'The subscription service refused: device limit reached for this account', 'account_too_many_devices'),
};

export class AccountDesk {
  constructor(daemon, { subscribed = true } = {}) {
    this.d = daemon;
    const rand = daemon.rand;
    this.settings = {
      subscription_url: subscribed ? `https://sub.qelnet.example/s/${rand.hex(24)}` : '',
      device_id: daemon.deviceId,
      restore_connection: false,
      outbound_optimization: 'throughput',
      language: 'en',
    };
    this.account = subscribed ? this.makeAccount() : null;
    this.devices = this.makeDevices(subscribed);
    this.deviceLimit = 10;
    /** A refusal that every update meets until cleared: "rate_limited" or "too_many_devices". */
    this.refusal = null;
    this.updates = [];
  }

  makeAccount() {
    const gib = 1024 ** 3;
    const expiry = new Date(this.d.startedAt + 200 * 86400e3);
    return {
      plan: 'Premium',
      expiry_date: expiry.toISOString().slice(0, 10),
      elite_bandwidth: 100 * gib,
      elite_bandwidth_used: Math.floor(this.d.rand.range(5, 60) * gib),
    };
  }

  currentDevice() {
    return {
      device_id: this.d.deviceId, name: 'workstation', is_current: true,
      last_seen: Math.floor(this.d.now() / 1000), platform: 'Linux', version: '26.10.37',
    };
  }

  makeDevices(subscribed) {
    const t = Math.floor(this.d.startedAt / 1000);
    const others = [
      { device_id: this.d.rand.hex(32), name: 'Pixel 8', is_current: false, last_seen: t - 7200, platform: 'Android', version: '26.9.2' },
      { device_id: this.d.rand.hex(32), name: '', is_current: false, last_seen: null, platform: '', version: '' },
    ];
    return subscribed ? [this.currentDevice(), ...others] : others;
  }

  /** The account's devices, this machine's last activity brought up to date. */
  deviceList() {
    return this.devices.map((dev) => (dev.is_current ? { ...dev, last_seen: Math.floor(this.d.now() / 1000) } : { ...dev }));
  }

  async updateSubscription(body) {
    objectBody(body);
    const url = requireString(body, 'url').trim();
    if (!isHttpUrl(url)) throw badRequest('The subscription URL must be an http or https address', 'invalid_url');
    const now = this.d.now();
    this.updates = this.updates.filter((t) => now - t < 60_000);
    if (this.refusal) throw REFUSALS[this.refusal]();
    if (this.updates.length >= UPDATES_PER_MINUTE) throw REFUSALS.rate_limited();
    this.updates.push(now);
    await this.d.sleep(this.d.timing.downloadMs);
    if (!this.devices.some((dev) => dev.is_current)) {
      if (this.devices.length >= this.deviceLimit) {
        this.d.log('main', '[Error] subscription: device registration refused (device limit reached)');
        throw REFUSALS.too_many_devices();
      }
      this.devices.unshift(this.currentDevice());
    }
    this.settings.subscription_url = url;
    this.account = this.account ?? this.makeAccount();
    this.d.lastRefresh = Math.floor(now / 1000);
    this.d.log('main', `[qeld] subscription updated: ${this.d.allServers.length} locations downloaded`);
    this.d.bump();
    return { ok: true, servers: this.d.servers.length };
  }

  async logout() {
    if (!this.settings.subscription_url) throw conflict('No subscription is stored', 'not_subscribed');
    await this.d.sleep(this.d.timing.changeMs);
    this.d.leaveConnected('logout');
    this.devices = this.devices.filter((dev) => !dev.is_current);
    this.settings.subscription_url = '';
    this.account = null;
    this.d.s.last_server_id = null;
    this.d.log('main', '[qeld] logged out: device removed from the account, subscription deleted');
    this.d.bump();
    return { ok: true };
  }

  routes() {
    const needAccount = () => {
      if (!this.account) throw notFound('No account: add a subscription first', 'no_account');
    };
    return [
      ['GET', '/api/settings', () => ({ ...this.settings })],
      ['GET', '/api/account', () => {
        needAccount();
        return { ...this.account };
      }],
      ['GET', '/api/account/devices', ({ query }) => {
        needAccount();
        const all = query.get('all') === 'true';
        const monthAgo = this.d.now() / 1000 - 30 * 86400;
        const list = this.deviceList().filter((dev) => all || dev.is_current || (dev.last_seen ?? 0) >= monthAgo);
        return { devices: list };
      }],
      ['POST', '/api/subscription', ({ body }) => this.updateSubscription(body)],
      ['POST', '/api/logout', () => this.logout()],
    ];
  }

  /** Applies the account parts of a state patch from the test controls. */
  applyPatch(patch) {
    if ('account' in patch) {
      if (patch.account === null) this.account = null;
      else if (isObject(patch.account)) this.account = { ...(this.account ?? this.makeAccount()), ...patch.account };
      else throw new ApiError(400, '"account" must be an object or null');
    }
    if ('devices' in patch) {
      if (!Array.isArray(patch.devices) || !patch.devices.every(isObject)) throw new ApiError(400, '"devices" must be a list of objects');
      this.devices = patch.devices.map((dev) => ({ ...dev }));
    }
    if ('device_limit' in patch) {
      if (!Number.isInteger(patch.device_limit) || patch.device_limit < 0) throw new ApiError(400, '"device_limit" must be a whole number');
      this.deviceLimit = patch.device_limit;
    }
    if ('subscription_refusal' in patch) {
      const r = patch.subscription_refusal;
      if (r !== null && !(r in REFUSALS)) throw new ApiError(400, `"subscription_refusal" must be null or one of ${Object.keys(REFUSALS).join(', ')}`);
      this.refusal = r;
      if (r === null) this.updates = [];
    }
    if (isObject(patch.settings)) {
      for (const key of ['subscription_url', 'restore_connection', 'outbound_optimization']) {
        if (key in patch.settings) this.settings[key] = patch.settings[key];
      }
    }
  }
}
