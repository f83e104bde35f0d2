import { describe, expect, it } from 'vitest';
import { suggestedAddress } from './address';

describe('address suggested from the default gateway', () => {
  it.each([
    ['192.168.1.1', '192.168.1.1:9847'],
    ['10.0.0.254', '10.0.0.254:9847'],
    ['fe80::1', '[fe80::1]:9847'],
    ['2001:db8::a:1', '[2001:db8::a:1]:9847'],
    ['::ffff:10.0.0.1', '[::ffff:10.0.0.1]:9847'],
    ['fe80::1%eth0', null],
    ['fe80:::1', null],
    ['[fe80::1]', null],
    [' 192.168.1.1', null],
    ['300.1.1.1', null],
    ['0.0.0.0', null],
    ['::', null],
    ['', null],
    [null, null],
    [42, null],
  ])('gateway %j suggests %j', (gateway, suggestion) => {
    expect(suggestedAddress(gateway)).toBe(suggestion);
  });
});
