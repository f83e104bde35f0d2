import { describe, expect, it } from 'vitest';
import { anchorAt, layout, span } from './window';
import type { SupportMessage } from './types';

const messages = (n: number): SupportMessage[] =>
  Array.from({ length: n }, (_, i) => ({ id: `m${i}`, sequence: i, created_at: i, text: '', incoming: false }));

describe('windowing', () => {
  const list = messages(2000);
  const l = layout(list, () => 100);

  it('takes only the messages near the view, with spacers for the rest', () => {
    const cases: [number, number, number, { start: number; end: number; before: number; after: number }][] = [
      [0, 600, 0, { start: 0, end: 6, before: 0, after: 199_400 }],
      [150, 450, 100, { start: 0, end: 6, before: 0, after: 199_400 }],
      [100_050, 100_650, 200, { start: 998, end: 1009, before: 99_800, after: 99_100 }],
      [199_500, 200_100, 300, { start: 1992, end: 2000, before: 199_200, after: 0 }],
    ];
    for (const [from, to, overscan, want] of cases) expect(span(l, from, to, overscan), `${from}-${to}`).toEqual(want);
    expect(span(layout([], () => 1), 0, 100, 10)).toEqual({ start: 0, end: 0, before: 0, after: 0 });
  });

  it('finds the message at the top of the view to keep it in place', () => {
    expect(anchorAt(l, list, 1050)).toEqual({ id: 'm10', offset: -50 });
    const uneven = layout(list.slice(0, 3), (m) => (m.id === 'm1' ? 300 : 50));
    expect(anchorAt(uneven, list, 200)).toEqual({ id: 'm1', offset: -150 });
    expect(anchorAt(uneven, list, 10_000)).toEqual({ id: 'm2', offset: -9_650 });
  });
});
