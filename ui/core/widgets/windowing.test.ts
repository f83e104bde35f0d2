import { describe, expect, it } from 'vitest';
import { indexAt, itemOffsets, strideRange, visibleRange } from './windowing';

describe('rows of one pitch', () => {
  it.each([
    // count, stride, top, view height, overscan -> start, end
    [100, 24, 0, 100, 0, 0, 5],
    [100, 24, 480, 100, 0, 20, 25],
    [100, 24, 480, 100, 6, 14, 31],
    [100, 24, 2390, 100, 6, 93, 100],
    [3, 24, 0, 100, 6, 0, 3],
    [0, 24, 0, 100, 6, 0, 0],
    [10, 24, 5000, 100, 0, 10, 10],
    [10, 24, -200, 100, 0, 0, 0],
  ])('%i rows of %i px from %i px, %i px high, %i beyond: %i to %i', (count, stride, top, height, overscan, start, end) => {
    expect(strideRange(count, stride, top, height, overscan)).toEqual({ start, end });
  });
});

describe('rows of differing heights', () => {
  const heights = [10, 30, 10, 50, 10];
  const offsets = itemOffsets(heights);

  it('keeps the top of every item and the total', () => {
    expect([...offsets]).toEqual([0, 10, 40, 50, 100, 110]);
  });

  it.each([
    [0, 0],
    [9.9, 0],
    [10, 1],
    [39, 1],
    [99, 3],
    [100, 4],
    [500, 4],
    [-5, 0],
  ])('finds the item at %s: %s', (y, index) => {
    expect(indexAt(offsets, y)).toBe(index);
  });

  it('covers the view and the margins around it', () => {
    expect(visibleRange(offsets, 0, 20, 0)).toEqual({ start: 0, end: 2 });
    expect(visibleRange(offsets, 45, 10, 0)).toEqual({ start: 2, end: 4 });
    expect(visibleRange(offsets, 45, 10, 20)).toEqual({ start: 1, end: 4 });
    expect(visibleRange(offsets, 90, 100, 0)).toEqual({ start: 3, end: 5 });
    expect(visibleRange(itemOffsets([]), 0, 100, 10)).toEqual({ start: 0, end: 0 });
  });

});
