import { describe, expect, it } from 'vitest';
import { estimateHeight, estimateRows, findMovedLine } from './windowing';

describe('log windowing', () => {
  it('finds a line again after lines were dropped before it and added after it', () => {
    const before = ['a', 'b', 'x', 'c', 'x'];
    const after = ['c', 'x', 'd', 'x', 'e'];
    // "x" stood at 4; two lines went away before it, so the nearest "x" is the one at 1 or 3.
    expect(findMovedLine(after, 'x', 4)).toBe(3);
    expect(findMovedLine(after, 'x', 2)).toBe(1);
    expect(findMovedLine(after, 'b', 1)).toBe(-1);
    expect(findMovedLine([], 'a', 0)).toBe(-1);
    expect(findMovedLine(before, 'a', 99)).toBe(0);
  });

  it('estimates wrapped rows', () => {
    expect(estimateHeight([{ text: 10, cont: false }], 80, 18, 2)).toBe(20);
    expect(estimateHeight([{ text: 200, cont: false }, { text: 78, cont: true }], 80, 18, 2)).toBe(4 * 18 + 2);
    expect(estimateHeight([{ text: 0, cont: false }], 0, 18, 2)).toBe(20);
    expect(estimateRows('2025/01/02 03:04:05.678 from tcp:a:1 accepted tcp:b:2 [tun]').map((r) => r.cont)).toEqual([false, true]);
    expect(estimateRows('2025/01/02 03:04:05.678 [Info] ready')).toEqual([{ text: 24, cont: false }]);
  });
});
