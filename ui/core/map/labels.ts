// Name pills under the connected server, the user and (zoomed in) other servers.

import type { Point } from './projection';

export type LabelKind = 'active' | 'user' | 'server';

export interface MapLabel {
  key: string;
  name: string;
  /** The point's position as fractions of the canvas width and height. */
  x: number;
  y: number;
  kind: LabelKind;
  /** Where the pill's centre lies from the point, in CSS pixels. */
  dx: number;
  dy: number;
}

/** A box in CSS pixels of the map. */
export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** What keeps the pills readable: their size, and what covers the map. */
export interface LabelLayout {
  /** The pill's size for a name, in CSS pixels. */
  size(name: string): { width: number; height: number };
  /** Boxes in front of the map (cards) that a pill must stay clear of. */
  covers: readonly Box[];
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
/** The pill hangs this far below its point (or, where it must, above). */
export const LABEL_OFFSET = 18;
/** Room kept between a pill and the map's edge or a card. */
const MARGIN = 4;

const overlaps = (a: Box, b: Box) => a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;

/**
 * The pill's offset from its point: below it, moved sideways to stay inside
 * the map, or above it when below would leave the map or meet a card; null
 * when neither place is clear.
 */
function fit(point: Point, size: { width: number; height: number }, width: number, height: number, covers: readonly Box[]) {
  const half = size.width / 2 + MARGIN;
  const cx = Math.min(Math.max(point.x, half), Math.max(half, width - half));
  for (const dy of [LABEL_OFFSET, -LABEL_OFFSET]) {
    const cy = point.y + dy;
    const box = { left: cx - size.width / 2, right: cx + size.width / 2, top: cy - size.height / 2, bottom: cy + size.height / 2 };
    if (box.left < 0 || box.right > width || box.top < MARGIN || box.bottom > height - MARGIN) continue;
    const grown = { left: box.left - MARGIN, right: box.right + MARGIN, top: box.top - MARGIN, bottom: box.bottom + MARGIN };
    if (covers.some((c) => overlaps(grown, c))) continue;
    return { dx: cx - point.x, dy };
  }
  return null;
}

/**
 * Accepts candidates in order, dropping those outside the view and those
 * too close to a label already accepted. Width and height in CSS pixels.
 * With a layout, each pill also stays whole inside the map and clear of
 * the cards in front of it, or is dropped.
 */
export function placeLabels(
  candidates: Iterable<LabelCandidate>,
  width: number,
  height: number,
  layout?: LabelLayout,
): MapLabel[] {
  const accepted: MapLabel[] = [];
  const points: Point[] = [];
  for (const c of candidates) {
    const { x, y } = c.point;
    if (!(x >= 0 && x <= width && y >= 0 && y <= height)) continue;
    if (points.some((p) => Math.abs(p.x - x) < SPACING_X && Math.abs(p.y - y) < SPACING_Y)) continue;
    const offset = layout ? fit(c.point, layout.size(c.name), width, height, layout.covers) : { dx: 0, dy: LABEL_OFFSET };
    if (!offset) continue;
    points.push(c.point);
    accepted.push({ key: c.key, name: c.name, x: x / width, y: y / height, kind: c.kind, ...offset });
  }
  return accepted;
}
