// Geometry of the traffic chart: two series (download, upload) on one
// square-root scale, as lines with shaded areas or as stacks of blocks, and
// a congestion band behind them.

import type { TrafficSample } from './traffic';

export const BLOCK_COLUMNS = 60;

export interface SeriesPaths {
  area: string;
  line: string;
}

export interface LineChart {
  down: SeriesPaths;
  up: SeriesPaths;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface BlockChart {
  down: Rect[];
  up: Rect[];
}

export interface Band extends Rect {
  fill: string;
  opacity: number;
}

const value = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

/** The largest speed of either series, at least 1. */
export function chartScale(data: readonly TrafficSample[]): number {
  let m = 1;
  for (const s of data) m = Math.max(m, value(s.down), value(s.up));
  return m;
}

/** Numbers for path data: short, without exponent notation. */
function num(n: number): string {
  return String(Math.round(n * 1000) / 1000);
}

export function lineChart(data: readonly TrafficSample[], width: number, height: number): LineChart | null {
  const n = data.length;
  if (n < 2) return null;
  const m = chartScale(data);
  const series = (pick: (s: TrafficSample) => number): SeriesPaths => {
    const points = data.map((s, i) => {
      const x = (i * width) / (n - 1);
      const y = height - Math.sqrt(value(pick(s)) / m) * (height - 2);
      return `${num(x)},${num(y)}`;
    });
    return {
      line: `M${points.join(' L')}`,
      area: `M0,${num(height)} L${points.join(' L')} L${num(width)},${num(height)} Z`,
    };
  };
  return { down: series((s) => s.down), up: series((s) => s.up) };
}

export function blockChart(data: readonly TrafficSample[], width: number, height: number): BlockChart | null {
  const n = data.length;
  if (n < 2) return null;
  const m = chartScale(data);
  const c = width / BLOCK_COLUMNS;
  const most = Math.floor((height - 2) / 4);
  const down: Rect[] = [];
  const up: Rect[] = [];
  const stack = (into: Rect[], x: number, v: number) => {
    const blocks = Math.min(most, Math.ceil(Math.sqrt(value(v) / m) * most));
    for (let b = 0; b < blocks; b++) into.push({ x, y: height - 5 - b * 4, width: c / 3, height: 3 });
  };
  // The newest samples stand at the right; the oldest beyond 60 fall off.
  data.forEach((s, i) => {
    const column = BLOCK_COLUMNS - n + i;
    if (column < 0) return;
    stack(down, column * c, s.down);
    stack(up, column * c + c / 2, s.up);
  });
  return { down, up };
}

/** The band's colour for a congestion score: green, through amber, to red. */
export function congestionColour(score: number): { fill: string; opacity: number } {
  const p = Math.min(100, Math.max(0, score));
  const hue = p < 50 ? 140 - (p / 50) * 95 : 45 - ((p - 50) / 50) * 45;
  const saturation = 60 + (p / 100) * 30;
  return { fill: `hsl(${hue.toFixed(1)}, ${saturation.toFixed(1)}%, 50%)`, opacity: (score / 100) * 0.35 };
}

export function congestionBands(
  data: readonly TrafficSample[],
  width: number,
  height: number,
  blocks: boolean,
): Band[] {
  const n = data.length;
  if (n < 2) return [];
  const s = blocks ? width / BLOCK_COLUMNS : width / (n - 1);
  const bands: Band[] = [];
  data.forEach((sample, i) => {
    const score = sample.congestion;
    if (typeof score !== 'number' || !Number.isFinite(score) || score <= 0) return;
    const x = blocks ? (BLOCK_COLUMNS - n + i) * s : Math.max(0, i * s - s / 2);
    if (blocks && x < 0) return;
    bands.push({ x, y: 0, width: s, height, ...congestionColour(score) });
  });
  return bands;
}
