// What the windowed log output adds to the shared windowing arithmetic
// (core/widgets/windowing): lines of differing heights (a line may wrap or
// have a second row) are estimated until drawn and measured then, and the
// line a reader looks at is found again after a refresh.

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
