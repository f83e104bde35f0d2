// Name pills under the connected server, the user and (zoomed in) other servers.

import type { Point } from './projection';

export type LabelKind = 'active' | 'user' | 'server';

export interface MapLabel {
  key: string;
  name: string;
  /** Position as fractions of the canvas width and height. */
  x: number;
  y: number;
  kind: LabelKind;
}

export interface LabelCandidate {
  key: string;
  name: string;
  kind: LabelKind;
  /** Point in CSS pixels. */
  point: Point;
}

export const ALL_LABELS_SCALE = 2.2;
const SPACING_X = 90;
const SPACING_Y = 26;

/**
 * Accepts candidates in order, dropping those outside the view and those
 * too close to a label already accepted. Width and height in CSS pixels.
 */
export function placeLabels(candidates: Iterable<LabelCandidate>, width: number, height: number): MapLabel[] {
  const accepted: MapLabel[] = [];
  const points: Point[] = [];
  for (const c of candidates) {
    const { x, y } = c.point;
    if (!(x >= 0 && x <= width && y >= 0 && y <= height)) continue;
    if (points.some((p) => Math.abs(p.x - x) < SPACING_X && Math.abs(p.y - y) < SPACING_Y)) continue;
    points.push(c.point);
    accepted.push({ key: c.key, name: c.name, x: x / width, y: y / height, kind: c.kind });
  }
  return accepted;
}
