// The land outlines as loops of projected points, unwrapped across the
// antimeridian so that each loop is drawn in one piece.

import { projectMercator, type Point } from './projection';

type Position = number[];
type Ring = Position[];

interface Geometry {
  type: string;
  coordinates?: unknown;
  geometries?: Geometry[];
}

interface FeatureLike {
  type: string;
  geometry?: Geometry | null;
  features?: FeatureLike[];
}

function polygonsOf(geometry: Geometry | null | undefined, out: Ring[][]): void {
  if (!geometry) return;
  if (geometry.type === 'Polygon') out.push(geometry.coordinates as Ring[]);
  else if (geometry.type === 'MultiPolygon') out.push(...(geometry.coordinates as Ring[][]));
  else if (geometry.type === 'GeometryCollection') for (const g of geometry.geometries ?? []) polygonsOf(g, out);
}

/** Projects and unwraps one loop; its middle ends up within 0..1. */
export function projectLoop(ring: Ring): Point[] {
  const pts: Point[] = [];
  let offset = 0;
  let prevX = 0;
  let minX = Infinity;
  let maxX = -Infinity;
  for (let i = 0; i < ring.length; i++) {
    const [lon, lat] = ring[i];
    const p = projectMercator(lat, lon);
    if (i > 0) {
      const jump = p.x - prevX;
      if (jump > 0.5) offset -= 1;
      else if (jump < -0.5) offset += 1;
    }
    prevX = p.x;
    const x = p.x + offset;
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    pts.push({ x, y: p.y });
  }
  if (pts.length > 0) {
    const shift = -Math.floor((minX + maxX) / 2);
    if (shift !== 0) for (const p of pts) p.x += shift;
  }
  return pts;
}

/** Every loop of a decoded GeoJSON feature or feature collection. */
export function landLoops(geo: FeatureLike): Point[][] {
  const features = geo.type === 'FeatureCollection' ? (geo.features ?? []) : [geo];
  const polygons: Ring[][] = [];
  for (const f of features) polygonsOf(f.geometry, polygons);
  const loops: Point[][] = [];
  for (const polygon of polygons) for (const ring of polygon) if (ring.length > 0) loops.push(projectLoop(ring));
  return loops;
}

/** One path in projected units; filled with the even-odd rule the holes stay empty. */
export function landPath(loops: Point[][]): Path2D {
  const path = new Path2D();
  for (const loop of loops) {
    path.moveTo(loop[0].x, loop[0].y);
    for (let i = 1; i < loop.length; i++) path.lineTo(loop[i].x, loop[i].y);
    path.closePath();
  }
  return path;
}
