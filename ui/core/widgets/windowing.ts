// Arithmetic of the lists that hold only the rows near the view: rows of one
// pitch (the windowed list), and rows of differing heights found from their
// offsets (the log output).

export interface RowRange {
  /** The first row drawn. */
  start: number;
  /** One past the last row drawn. */
  end: number;
}

/**
 * Of `count` rows of one pitch `stride`, those that cover `viewHeight` px
 * from `top` px (measured from the first row's top), with `overscan` more
 * rows on each side.
 */
export function strideRange(count: number, stride: number, top: number, viewHeight: number, overscan: number): RowRange {
  const start = Math.max(0, Math.floor(top / stride) - overscan);
  const end = Math.min(count, Math.ceil((top + viewHeight) / stride) + overscan);
  return { start: Math.min(start, count), end: Math.max(Math.min(start, count), end) };
}

/** Offsets of every item's top, from the items' heights, plus the total height as the last entry. */
export function itemOffsets(heights: ArrayLike<number>): Float64Array {
  const offsets = new Float64Array(heights.length + 1);
  let y = 0;
  for (let i = 0; i < heights.length; i++) {
    offsets[i] = y;
    y += heights[i];
  }
  offsets[heights.length] = y;
  return offsets;
}

/** The index of the item that covers `y` (the last one when `y` is past the end). */
export function indexAt(offsets: Float64Array, y: number): number {
  const count = offsets.length - 1;
  if (count <= 0) return 0;
  let lo = 0;
  let hi = count - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (offsets[mid] <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** Items from `start` up to, not including, `end` cover the view and `overscan` pixels on each side. */
export function visibleRange(offsets: Float64Array, scrollTop: number, viewHeight: number, overscan: number): RowRange {
  const count = offsets.length - 1;
  if (count <= 0) return { start: 0, end: 0 };
  const start = indexAt(offsets, Math.max(0, scrollTop - overscan));
  const end = Math.min(count, indexAt(offsets, scrollTop + viewHeight + overscan) + 1);
  return { start, end };
}
