import { describe, expect, it } from 'vitest';
import {
  countryName,
  formatBytes,
  formatRelativeTime,
  formatUptime,
  initialPanel,
  isLocationUnavailable,
  pingClass,
  routingModeKey,
} from './format';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [null, '0 B'],
    [undefined, '0 B'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
    ['12' as unknown as number, '0 B'],
    [0.5, '0.5 B'],
    [1, '1.0 B'],
    [512, '512.0 B'],
    [1023, '1023.0 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1_048_575, '1024.0 KB'],
    [1024 ** 2, '1.0 MB'],
    [1024 ** 3, '1.0 GB'],
    [1024 ** 3 - 1, '1024.0 MB'],
    [1024 ** 4, '1.0 TB'],
    [1024 ** 5, '1024.0 TB'],
    [2048 * 1024 ** 4, '2048.0 TB'],
  ])('%s -> %s', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe('formatRelativeTime', () => {
  const now = 1_700_000_000_000;
  const nowS = now / 1000;
  it.each([
    [0, 'never'],
    [null, 'never'],
    [undefined, 'never'],
    [nowS - 59, 'just now'],
    [nowS + 500, 'just now'],
    [nowS - 60, '1m ago'],
    [nowS - 3599, '59m ago'],
    [nowS - 3600, '1h ago'],
    [nowS - 86399, '23h ago'],
    [nowS - 86400, '1d ago'],
    [nowS - 86400 * 9 - 5, '9d ago'],
  ])('%s -> %s', (t, text) => {
    expect(formatRelativeTime(t, now)).toBe(text);
  });

  it('uses the clock when no time is given', () => {
    expect(formatRelativeTime(Math.floor(Date.now() / 1000) - 7200)).toBe('2h ago');
  });
});

describe('formatUptime', () => {
  it.each([
    [null, '--'],
    [undefined, '--'],
    [0, '<1m'],
    [59, '<1m'],
    [60, '1m'],
    [420, '7m'],
    [3600, '1h 0m'],
    [3661, '1h 1m'],
    [7500, '2h 5m'],
    [90061, '25h 1m'],
  ])('%s -> %s', (s, text) => {
    expect(formatUptime(s)).toBe(text);
  });
});

describe('countryName', () => {
  it.each([
    ['JP', 'Japan'],
    ['jp', 'Japan'],
    ['US', 'United States'],
    ['XX', 'XX'],
    ['not a code', 'not a code'],
    ['1', '1'],
    ['', ''],
    [null, ''],
    [undefined, ''],
  ])('%s -> %s', (code, name) => {
    expect(countryName(code)).toBe(name);
  });
});

describe('routingModeKey', () => {
  it.each([
    ['exclude_local_china', 'mode.china'],
    ['ai_routing', 'mode.ai'],
    ['rocket_config', 'mode.rocket'],
    ['full_tunnel', 'mode.full'],
    ['something-new', 'mode.full'],
    [null, 'mode.full'],
    [undefined, 'mode.full'],
  ])('%s -> %s', (mode, key) => {
    expect(routingModeKey(mode)).toBe(key);
  });
});

describe('pingClass', () => {
  it.each([
    [0, 'ping-good'],
    [179, 'ping-good'],
    [180, 'ping-ok'],
    [399, 'ping-ok'],
    [400, 'ping-bad'],
    [5000, 'ping-bad'],
    [null, 'ping-fail'],
    [undefined, 'ping-fail'],
  ])('%s -> %s', (ms, cls) => {
    expect(pingClass(ms)).toBe(cls);
  });
});

describe('isLocationUnavailable', () => {
  it.each([
    [new Error('Proxy at 127.0.0.1:1080 not ready after 10s'), true],
    [{ message: 'Proxy at x not ready after 3 tries' }, true],
    ['Proxy at here, not ready after all', true],
    [new Error('Proxy at 127.0.0.1:1080 refused'), false],
    [new Error('not ready after 10s'), false],
    [null, false],
  ])('%s -> %s', (err, expected) => {
    expect(isLocationUnavailable(err)).toBe(expected);
  });
});

describe('initialPanel', () => {
  it.each([
    ['', true, false, null, 'settings'],
    [null, true, true, 'a', 'settings'],
    [undefined, false, false, null, 'settings'],
    ['https://sub', true, false, null, 'servers'],
    ['https://sub', true, false, 'a', null],
    ['https://sub', true, true, null, null],
    ['https://sub', false, false, null, null],
  ] as const)('(%s, %s, %s, %s) -> %s', (url, has, connected, last, panel) => {
    expect(initialPanel(url, has, connected, last)).toBe(panel);
  });
});
