// Arithmetic of the windowed log output: items of differing heights (a line
// may wrap or have a second row), of which only those near the view are in
// the page. Heights are measured once drawn and estimated until then.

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
export function visibleRange(
  offsets: Float64Array,
  scrollTop: number,
  viewHeight: number,
  overscan: number,
): { start: number; end: number } {
  const count = offsets.length - 1;
  if (count <= 0) return { start: 0, end: 0 };
  const start = indexAt(offsets, Math.max(0, scrollTop - overscan));
  const end = Math.min(count, indexAt(offsets, scrollTop + viewHeight + overscan) + 1);
  return { start, end };
}

/**
 * Where a line that stood at `index` stands now: the same text at the index
 * nearest to where it was, or -1 when it is gone.
 */
export function findMovedLine(lines: readonly string[], raw: string, index: number): number {
  if (lines.length === 0) return -1;
  const from = Math.min(Math.max(index, 0), lines.length - 1);
  for (let d = 0; d <= lines.length; d++) {
    const before = from - d;
    const after = from + d;
    if (before < 0 && after >= lines.length) break;
    if (before >= 0 && lines[before] === raw) return before;
    if (after < lines.length && lines[after] === raw) return after;
  }
  return -1;
}

/**
 * An estimate of the rows of a line before it is parsed and drawn: a
 * connection line has two (time and source; destination and route), any
 * other one, without its date.
 */
export function estimateRows(raw: string): { text: number; cont: boolean }[] {
  if (raw.includes(' accepted ') && raw.includes(' from ')) {
    return [
      { text: 40, cont: false },
      { text: Math.max(1, raw.length - 60), cont: true },
    ];
  }
  return [{ text: Math.max(1, raw.length - 12), cont: false }];
}

/** An estimate of a line's height before it is drawn: its rows, each wrapped at `columns` characters. */
export function estimateHeight(rows: readonly { text: number; cont: boolean }[], columns: number, lineHeight: number, gap: number): number {
  let lines = 0;
  for (const row of rows) {
    const width = Math.max(1, columns - (row.cont ? 2 : 0));
    lines += Math.max(1, Math.ceil(row.text / width));
  }
  return lines * lineHeight + gap;
}
