// Web Mercator on the unit square: x grows east from 0 at -180°, y grows
// south from 0 at the projection's northern limit.

export const LAT_LIMIT = 85.05113;

export interface Point {
  x: number;
  y: number;
}

export function mercatorX(lon: number): number {
  return (lon + 180) / 360;
}

export function mercatorY(lat: number): number {
  const phi = (Math.max(-LAT_LIMIT, Math.min(LAT_LIMIT, lat)) * Math.PI) / 180;
  return 0.5 - Math.log(Math.tan(Math.PI / 4 + phi / 2)) / (2 * Math.PI);
}

export function projectMercator(lat: number, lon: number): Point {
  return { x: mercatorX(lon), y: mercatorY(lat) };
}

/** b − a brought into −0.5..0.5 by one turn around the world. */
export function wrapDelta(a: number, b: number): number {
  let d = b - a;
  if (d > 0.5) d -= 1;
  else if (d < -0.5) d += 1;
  return d;
}

/** x wrapped into 0 ≤ x < 1. */
export function wrapUnit(x: number): number {
  const w = x - Math.floor(x);
  return w >= 1 ? 0 : w;
}

export interface MapCamera {
  cx: number;
  cy: number;
  scale: number;
}

/** A projected point in canvas pixels, at its copy nearer the view's centre. */
export function toScreen(cam: MapCamera, p: Point, width: number, height: number): Point {
  const k = cam.scale * width;
  return {
    x: wrapDelta(cam.cx, p.x) * k + width / 2,
    y: (p.y - cam.cy) * k + height / 2,
  };
}

/** A latitude and longitude that are finite numbers, projected; null otherwise. */
export function projectIfValid(lat: unknown, lon: unknown): Point | null {
  if (typeof lat !== 'number' || typeof lon !== 'number') return null;
  if (!Number.isFinite(lat) || !Number.isFinite(lon)) return null;
  return projectMercator(lat, lon);
}
