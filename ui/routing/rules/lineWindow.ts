// A long text held as lines, of which one window of lines is handed to a text
// area for editing: the engine lays out a text area's whole text again on
// every key, which for tens of thousands of lines takes far longer than a
// frame. The rest of the lines stay here, unchanged while the window is out.
// The whole text is the lines joined with line feeds, so a carriage return
// before a line feed stays part of its line and the text comes back exactly.

import { countEntries } from './ruleList';

export interface LinePoint {
  line: number;
  column: number;
}

/** Line and column of `offset` within `text`. */
export function pointOf(text: string, offset: number): LinePoint {
  let line = 0;
  let start = 0;
  for (;;) {
    const next = text.indexOf('\n', start);
    if (next < 0 || next >= offset) return { line, column: offset - start };
    line++;
    start = next + 1;
  }
}

/** Offset of a line and column within `text`, clamped to the text. */
export function offsetOf(text: string, point: LinePoint): number {
  let start = 0;
  for (let line = 0; line < point.line; line++) {
    const next = text.indexOf('\n', start);
    if (next < 0) return text.length;
    start = next + 1;
  }
  const end = text.indexOf('\n', start);
  return Math.min(start + Math.max(0, point.column), end < 0 ? text.length : end);
}

/** Entries among lines [from, to). */
function entries(lines: readonly string[], from: number, to: number): number {
  let n = 0;
  for (let i = from; i < to; i++) n += countEntries(lines[i]!);
  return n;
}

const longest = (lines: readonly string[], from: number, to: number) => {
  let max = 0;
  for (let i = from; i < to; i++) if (lines[i]!.length > max) max = lines[i]!.length;
  return max;
};

export class LineWindow {
  private lines: string[] = [''];
  private loaded = '';
  /** The window, [start, end) in lines. */
  private from = 0;
  private to = 1;
  private shown = '';
  private beforeLength = 0;
  private afterLength = 0;
  private beforeAfterCount = 0;
  private outsideLongest = 0;
  /** Whether the whole text differed from the loaded one when the window was put out. */
  private differedAtShow = false;
  /** Lines changed since the loaded text was set (they may be back as they were). */
  private touched = false;

  constructor(text = '') {
    this.reset(text);
  }

  /** A new text, which is also the loaded one. Put out a window next. */
  reset(text: string): void {
    this.lines = text.split('\n');
    this.loaded = text;
    this.touched = false;
  }

  /** Replaces the whole text; the loaded text stays. Put out a window next. */
  replace(text: string): void {
    this.lines = text.split('\n');
    this.touched = true;
  }

  get totalLines(): number {
    return this.lines.length;
  }

  get start(): number {
    return this.from;
  }

  get end(): number {
    return this.to;
  }

  /** Lines in all, with `windowText` standing for the window. */
  lineCount(windowText: string): number {
    return this.lines.length - (this.to - this.from) + pointOf(windowText, windowText.length).line + 1;
  }

  /**
   * Puts out the window of at most `size` lines around `center` (the window's
   * text goes into the text area); the previous window must be committed first.
   */
  show(center: number, size: number): string {
    const total = this.lines.length;
    const count = Math.min(total, Math.max(1, size));
    const from = Math.max(0, Math.min(total - count, Math.round(center - count / 2)));
    this.from = from;
    this.to = from + count;
    this.shown = this.lines.slice(this.from, this.to).join('\n');
    let before = 0;
    for (let i = 0; i < this.from; i++) before += this.lines[i]!.length + 1;
    let after = 0;
    for (let i = this.to; i < total; i++) after += this.lines[i]!.length + 1;
    this.beforeLength = before;
    this.afterLength = after;
    this.beforeAfterCount = entries(this.lines, 0, this.from) + entries(this.lines, this.to, total);
    this.outsideLongest = Math.max(longest(this.lines, 0, this.from), longest(this.lines, this.to, total));
    this.differedAtShow = this.touched && this.lines.join('\n') !== this.loaded;
    return this.shown;
  }

  /** Takes the text area's text back as the window's lines. */
  commit(windowText: string): void {
    if (windowText === this.shown) return;
    this.touched = true;
    const lines = windowText.split('\n');
    this.lines.splice(this.from, this.to - this.from, ...lines);
    this.to = this.from + lines.length;
    this.shown = windowText;
  }

  /** The whole text, with `windowText` in the window. */
  text(windowText: string): string {
    const before = this.lines.slice(0, this.from);
    const after = this.lines.slice(this.to);
    return [...before, windowText, ...after].join('\n');
  }

  /** Whether the whole text, with `windowText` in the window, differs from the loaded text. */
  dirty(windowText: string): boolean {
    if (windowText === this.shown) return this.differedAtShow;
    if (!this.differedAtShow) return true;
    // Only edits that undo earlier ones bring the text back; compare in full then.
    if (this.beforeLength + windowText.length + this.afterLength !== this.loaded.length) return true;
    return this.text(windowText) !== this.loaded;
  }

  /** Entries of the whole text, with `windowText` in the window. */
  count(windowText: string): number {
    return this.beforeAfterCount + countEntries(windowText);
  }

  /** Characters of the longest line. */
  longestLine(windowText: string): number {
    return Math.max(this.outsideLongest, longest(windowText.split('\n'), 0, pointOf(windowText, windowText.length).line + 1));
  }
}
