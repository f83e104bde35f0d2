import { describe, expect, it } from 'vitest';
import { usableAddress } from './address';

describe('typed daemon addresses', () => {
  it.each([
    ['  192.168.1.1:9847 ', '192.168.1.1:9847'],
    ['[fe80::1]:9847', '[fe80::1]:9847'],
    ['router.lan:9847', 'router.lan:9847'],
    ['10.0.0.1', '10.0.0.1'],
    ['', null],
    ['   ', null],
    ['root@10.0.0.1:9847', null],
    ['10.0.0.1:9847/x', null],
    ['10.0.0.1:9847?a', null],
    ['10.0.0.1:9847#a', null],
    ['10.0.0.1 :9847', null],
    ['10.0.0.1:\t9847', null],
    ['evil.example\\@10.0.0.1', null],
    ['evil.example\\10.0.0.1', null],
  ])('typed %j is sent as %j', (typed, sent) => {
    expect(usableAddress(typed)).toBe(sent);
  });
});
