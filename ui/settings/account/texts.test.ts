import { describe, expect, it } from 'vitest';
import { translateIn, type Translator } from '../../i18n';
import { DaemonApiError, DaemonTransportError } from '../../core/daemon/errors';
import { deviceView, eliteLine, elitePercent, elitePercentText, expiryText, logoutErrorText, subscriptionErrorText } from './texts';

const t: Translator = (key, params) => translateIn('en', key, params);
const gib = 1024 ** 3;

describe('subscription failures', () => {
  it.each([
    ['rate limited', new DaemonApiError('refused', 429, 'subscription_rate_limited'), true,
      'The server list is being refreshed too frequently. Please wait and try again.'],
    ['too many devices, not the daemon text', new DaemonApiError('device limit reached', 400, 'account_too_many_devices'), true,
      'This VPN account has too many devices. Sign in to the Qelnet website, open the Devices page, delete unused devices, then try again.'],
    ['another refusal', new DaemonApiError('The subscription URL must be an http or https address', 400, 'invalid_url'), true,
      "Couldn't confirm the update (The subscription URL must be an http or https address). Check Logs — the daemon may have saved it."],
    ['a timeout', new DaemonTransportError(true), false, "Couldn't confirm the update (Daemon unreachable). Check Logs — the daemon may have saved it."],
    ['a code on something that is no refusal', Object.assign(new Error('x'), { code: 'subscription_rate_limited' }), false,
      "Couldn't confirm the update (x). Check Logs — the daemon may have saved it."],
    ['no message', new Error(''), false, 'Update failed.'],
    ['not an error at all', undefined, false, 'Update failed.'],
  ] as const)('%s', (_name, e, isApi, text) => {
    expect(subscriptionErrorText(t, e, isApi)).toBe(text);
  });

  it('words a failed logout', () => {
    expect(logoutErrorText(t, new DaemonTransportError(false))).toBe('Log out failed (Daemon unreachable).');
    expect(logoutErrorText(t, {})).toBe('Update failed.');
  });
});

describe('elite bandwidth', () => {
  it.each([
    ['a quarter', 1 * gib, 4 * gib, 25, '25.0'],
    ['no allowance', 5, 0, 0, '0'],
    ['over the allowance', 6 * gib, 4 * gib, 100, '100.0'],
    ['negative use', -1, 4 * gib, 0, '0.0'],
    ['missing numbers', undefined, undefined, 0, '0'],
    ['a third', 1, 3, 100 / 3, '33.3'],
  ] as const)('%s', (_name, used, total, pct, text) => {
    const account = { elite_bandwidth_used: used, elite_bandwidth: total };
    expect(elitePercent(account)).toBeCloseTo(pct, 6);
    expect(elitePercentText(account)).toBe(text);
  });

  it('builds the line with the shared byte format', () => {
    const line = eliteLine(t, { elite_bandwidth_used: gib, elite_bandwidth: 4 * gib }, (n) => `${n / gib} GiB`);
    expect(line).toBe('Elite bandwidth: 1 GiB / 4 GiB (25.0%)');
  });
});

describe('expiry and devices', () => {
  it('keeps a calendar date on its day in every time zone and shows what it cannot parse as it came', () => {
    const zone = process.env.TZ;
    try {
      for (const tz of ['America/Los_Angeles', 'Pacific/Kiritimati', 'UTC']) {
        process.env.TZ = tz;
        expect(expiryText('2027-07-05', 'en-US'), tz).toBe('7/5/2027');
      }
    } finally {
      if (zone === undefined) delete process.env.TZ;
      else process.env.TZ = zone;
    }
    expect(expiryText('soon', 'en-US')).toBe('soon');
    expect(expiryText('', 'en-US')).toBe('');
    expect(expiryText('2027-07-05T12:00:00Z', 'en-US')).toMatch(/^7\/[56]\/2027$/);
  });

  it.each([
    ['named, current', { device_id: 'abc', name: 'laptop', is_current: true, last_seen: null, platform: 'Linux', version: '1.2' },
      { key: 'abc', title: 'laptop', current: true, details: 'Linux · 1.2', lastSeen: 'Last seen: Unknown' }],
    ['no name, no platform or version', { device_id: 'abc', name: '', is_current: false, last_seen: null, platform: '', version: '' },
      { key: 'abc', title: 'abc', current: false, details: '', lastSeen: 'Last seen: Unknown' }],
    ['version only', { device_id: 'x', name: '<img src=x>', platform: '', version: '9' },
      { key: 'x', title: '<img src=x>', current: false, details: '9', lastSeen: 'Last seen: Unknown' }],
  ] as const)('%s', (_name, device, view) => {
    expect(deviceView(t, device, 'en')).toEqual(view);
  });

  it('shows the last activity in the application language', () => {
    const seen = Date.UTC(2026, 0, 2, 3, 4, 5) / 1000;
    expect(deviceView(t, { device_id: 'a', last_seen: seen }, 'ja').lastSeen).toBe(
      `Last seen: ${new Date(seen * 1000).toLocaleString('ja')}`,
    );
  });
});
