// Which messages of a long conversation are near the view: the thread puts
// only those into the page, with spacers standing in for the rest.

import type { SupportMessage } from './types';

/** A message's height before it was ever drawn: a guess from its content. */
export function estimateHeight(m: SupportMessage): number {
  const lines = m.text === '' ? 0 : m.text.split('\n').reduce((n, line) => n + 1 + Math.floor(line.length / 48), 0);
  let height = 48 + lines * 19;
  for (const a of m.attachments ?? []) height += a.mime_type.startsWith('image/') ? 290 : 40;
  return height;
}

export interface Layout {
  /** Top of each message within the thread. */
  tops: number[];
  total: number;
}

export function layout(messages: readonly SupportMessage[], heightOf: (m: SupportMessage) => number): Layout {
  const tops = new Array<number>(messages.length);
  let y = 0;
  for (let i = 0; i < messages.length; i++) {
    tops[i] = y;
    y += heightOf(messages[i]);
  }
  return { tops, total: y };
}

export interface Span {
  start: number;
  end: number; // exclusive
  before: number; // height of what is left out above
  after: number; // and below
}

/** The messages that meet [from, to] (thread coordinates), widened by `overscan` each way. */
export function span(l: Layout, from: number, to: number, overscan: number): Span {
  const n = l.tops.length;
  if (n === 0) return { start: 0, end: 0, before: 0, after: 0 };
  const bottomOf = (i: number) => (i + 1 < n ? l.tops[i + 1] : l.total);
  const lo = from - overscan;
  const hi = to + overscan;
  // First message whose bottom is below `lo`.
  let a = 0;
  let b = n - 1;
  while (a < b) {
    const mid = (a + b) >> 1;
    if (bottomOf(mid) > lo) b = mid;
    else a = mid + 1;
  }
  const start = a;
  let end = start;
  while (end < n && l.tops[end] < hi) end++;
  end = Math.max(end, Math.min(n, start + 1));
  return { start, end, before: l.tops[start], after: l.total - (end < n ? l.tops[end] : l.total) };
}

/** The message at the top edge of the view, and how far its top is from that edge. */
export function anchorAt(l: Layout, messages: readonly SupportMessage[], viewTop: number): { id: string; offset: number } | null {
  const s = span(l, viewTop, viewTop, 0);
  if (s.start >= messages.length) return null;
  return { id: messages[s.start].id, offset: l.tops[s.start] - viewTop };
}
