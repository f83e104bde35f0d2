// The land outlines: the loops of the decoded topology, projected and
// unwrapped across the antimeridian so that each loop is drawn in one piece.

import { forEachLoop, type EncodedLand } from './landCodec.ts';
import { mercatorX, mercatorY } from './projection.ts';

type Position = readonly number[];
type Ring = readonly Position[];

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

/**
 * Every non-empty loop of a decoded GeoJSON feature or feature collection, in
 * order: polygon by polygon, each outer boundary before its holes.
 */
export function landRings(geo: FeatureLike): Ring[] {
  const features = geo.type === 'FeatureCollection' ? (geo.features ?? []) : [geo];
  const polygons: Ring[][] = [];
  for (const f of features) polygonsOf(f.geometry, polygons);
  const rings: Ring[] = [];
  for (const polygon of polygons) for (const ring of polygon) if (ring.length > 0) rings.push(ring);
  return rings;
}

/**
 * Projects and unwraps one loop of n points, given as lon, lat pairs, into
 * `out` as x, y pairs; the loop's middle ends up within 0..1.
 */
export function projectLoopInto(lonlat: ArrayLike<number>, n: number, out: Float64Array): void {
  let offset = 0;
  let prevX = 0;
  let minX = Infinity;
  let maxX = -Infinity;
  for (let i = 0; i < n; i++) {
    const px = mercatorX(lonlat[2 * i]);
    if (i > 0) {
      const jump = px - prevX;
      if (jump > 0.5) offset -= 1;
      else if (jump < -0.5) offset += 1;
    }
    prevX = px;
    const x = px + offset;
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    out[2 * i] = x;
    out[2 * i + 1] = mercatorY(lonlat[2 * i + 1]);
  }
  if (n === 0) return;
  const shift = -Math.floor((minX + maxX) / 2);
  if (shift !== 0) for (let i = 0; i < n; i++) out[2 * i] += shift;
}

/**
 * One path in projected units, built straight from the encoded loops with no
 * object per point; filled with the even-odd rule the holes stay empty.
 */
export function landPath(land: EncodedLand): Path2D {
  const path = new Path2D();
  let xy = new Float64Array(0);
  forEachLoop(land, (lonlat, n) => {
    if (n === 0) return;
    if (xy.length < 2 * n) xy = new Float64Array(2 * n);
    projectLoopInto(lonlat, n, xy);
    path.moveTo(xy[0], xy[1]);
    for (let i = 1; i < n; i++) path.lineTo(xy[2 * i], xy[2 * i + 1]);
    path.closePath();
  });
  return path;
}
