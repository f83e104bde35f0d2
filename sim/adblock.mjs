// The daemon stand-in's ad blocking: three blocklist tiers that are
// downloaded once ("prepared") before they can be chosen, the chosen tier
// with its domain count and fetch time, and a refresh that downloads the
// active list again. Downloads take `timing.changeMs` (a tier prepared
// before answers sooner) and can be made to fail from the test controls.

import { ApiError, badRequest, isObject, objectBody, requireOneOf } from './http_util.mjs';

export const AD_TIERS = ['light', 'normal', 'pro'];
const DOMAINS = { off: 0, light: 48213, normal: 121877, pro: 402551 };

export class AdBlocking {
  /** daemon: the owning Daemon (log, bump, sleep, timing, now). */
  constructor(daemon) {
    this.d = daemon;
    this.state = { preset: 'off', domains: 0, fetched_at: 0 };
    this.prepared = new Set();
    // Test controls: the tier whose preparation fails, and how many more
    // times (null: until cleared); the message with which the next list
    // downloads of a change or refresh fail (null: they succeed).
    this.failPrepare = null;
    this.failPrepareTimes = null;
    this.failDownload = null;
  }

  answer() {
    return { ...this.state };
  }

  async download(preset, what) {
    await this.d.sleep(this.prepared.has(preset) ? this.d.timing.changeMs / 4 : this.d.timing.changeMs);
    if (this.failDownload !== null) {
      this.d.log('main', `[Error] ad blocking: ${what} of the ${preset} list failed`);
      throw new ApiError(502, this.failDownload, 'download_failed');
    }
  }

  routes() {
    return [
      ['GET', '/api/ad-blocking', () => this.answer()],
      ['POST', '/api/ad-blocking/prepare', async ({ body }) => {
        const preset = requireOneOf(objectBody(body), 'preset', AD_TIERS);
        await this.d.sleep(this.prepared.has(preset) ? this.d.timing.changeMs / 4 : this.d.timing.changeMs);
        if (this.failPrepare === preset) {
          if (this.failPrepareTimes !== null && --this.failPrepareTimes <= 0) {
            this.failPrepare = null;
            this.failPrepareTimes = null;
          }
          this.d.log('main', `[Error] ad blocking: download of the ${preset} list failed`);
          throw new ApiError(502, `Could not download the ${preset} blocklist: connection timed out`, 'download_failed');
        }
        this.prepared.add(preset);
        return { preset, ready: true, domains: DOMAINS[preset] };
      }],
      ['POST', '/api/ad-blocking', async ({ body }) => {
        const preset = requireOneOf(objectBody(body), 'preset', Object.keys(DOMAINS));
        if (preset !== 'off') await this.download(preset, 'download');
        else await this.d.sleep(this.d.timing.changeMs / 4);
        this.state = {
          preset,
          domains: DOMAINS[preset],
          fetched_at: preset === 'off' ? 0 : Math.floor(this.d.now() / 1000),
        };
        if (preset !== 'off') this.prepared.add(preset);
        this.d.log('main', `[qeld] ad blocking: ${preset}`);
        this.d.bump();
        return this.answer();
      }],
      ['POST', '/api/ad-blocking/refresh', async ({ body }) => {
        objectBody(body);
        if (this.state.preset === 'off') throw badRequest('Ad blocking is off', 'ad_blocking_off');
        await this.download(this.state.preset, 'refresh');
        this.state.fetched_at = Math.floor(this.d.now() / 1000);
        this.d.bump();
        return this.answer();
      }],
    ];
  }

  /**
   * ad_blocking: {fail_prepare: tier | null, times: n (fail that many
   * preparations, then succeed), fail_download: message | null, preset,
   * domains, fetched_at}.
   */
  applyPatch(patch) {
    if (!('ad_blocking' in patch)) return;
    const p = patch.ad_blocking;
    if (!isObject(p)) throw new ApiError(400, '"ad_blocking" must be an object');
    if ('fail_prepare' in p) {
      const tier = p.fail_prepare;
      if (tier !== null && !AD_TIERS.includes(tier)) throw new ApiError(400, '"ad_blocking.fail_prepare" must be a tier or null');
      if (p.times !== undefined && (!Number.isInteger(p.times) || p.times < 1)) throw new ApiError(400, '"ad_blocking.times" must be a count');
      this.failPrepare = tier;
      this.failPrepareTimes = tier === null ? null : p.times ?? null;
    }
    if ('fail_download' in p) {
      if (p.fail_download !== null && typeof p.fail_download !== 'string') throw new ApiError(400, '"ad_blocking.fail_download" must be text or null');
      this.failDownload = p.fail_download;
    }
    if ('preset' in p) {
      if (!(p.preset in DOMAINS)) throw new ApiError(400, '"ad_blocking.preset" must be off or a tier');
      this.state = { preset: p.preset, domains: DOMAINS[p.preset], fetched_at: p.preset === 'off' ? 0 : Math.floor(this.d.now() / 1000) };
    }
    for (const key of ['domains', 'fetched_at']) {
      if (key in p) {
        if (!Number.isFinite(p[key])) throw new ApiError(400, `"ad_blocking.${key}" must be a number`);
        this.state[key] = p[key];
      }
    }
  }
}
