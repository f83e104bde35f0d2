// The route arc: a quadratic Bézier curve from the user to the server that
// bulges up the screen.

import type { Point } from './projection';

const BULGE = 0.28;
const LENGTH_PIECES = 24;

export function arcControlPoint(from: Point, to: Point): Point {
  const dx = to.x - from.x;
  const dy = to.y - from.y;
  const len = Math.hypot(dx, dy);
  if (len < 1e-6) return { x: from.x, y: from.y };
  let nx = -dy / len;
  let ny = dx / len;
  if (ny > 0) {
    nx = -nx;
    ny = -ny;
  }
  return { x: (from.x + to.x) / 2 + nx * BULGE * len, y: (from.y + to.y) / 2 + ny * BULGE * len };
}

export function quadPoint(from: Point, control: Point, to: Point, t: number): Point {
  const u = 1 - t;
  return {
    x: u * u * from.x + 2 * u * t * control.x + t * t * to.x,
    y: u * u * from.y + 2 * u * t * control.y + t * t * to.y,
  };
}

export function arcLength(from: Point, control: Point, to: Point): number {
  let total = 0;
  let prev = from;
  for (let i = 1; i <= LENGTH_PIECES; i++) {
    const p = quadPoint(from, control, to, i / LENGTH_PIECES);
    total += Math.hypot(p.x - prev.x, p.y - prev.y);
    prev = p;
  }
  return total;
}

export const ARC_SPEED = 0.015;
export const PULSE_SPEED = 0.006;
const PARTICLE_BASE = 0.002;
const PARTICLE_RANGE = 0.008;
const TOP_RATE = 524_288;

/** Share of the arc a particle covers per 60 Hz frame at `rate` bytes per second. */
export function particleSpeed(rate: number): number {
  const r = Number.isFinite(rate) && rate > 0 ? rate : 0;
  return PARTICLE_BASE + PARTICLE_RANGE * Math.min(r / TOP_RATE, 1);
}

/** Curve parameters of the three upload and the three download particles. */
export function particleParams(upPhase: number, downPhase: number): { up: number[]; down: number[] } {
  const up: number[] = [];
  const down: number[] = [];
  for (let i = 0; i < 3; i++) {
    up.push((upPhase + i / 3) % 1);
    down.push(1 - ((downPhase + i / 3) % 1));
  }
  return { up, down };
}
