// Where the map looks: the framing of a route, the idle view around one
// point of interest, and the easing between two views.

import { projectMercator, wrapDelta, wrapUnit, type MapCamera, type Point } from './projection';

export const INITIAL_CAMERA: Readonly<MapCamera> = Object.freeze({ cx: 0.5, cy: 0.44, scale: 1 });
export const MIN_SCALE = 1;
export const MAX_SCALE = 9;
const ANCHOR = 0.38;
const ROUTE_FILL = 0.55;
const ROUTE_CAP = 0.92;
const ROUTE_NO_USER_SCALE = 5;
const TINY = 1e-6;

/** Fallback points of interest (latitude, longitude) while no server is known. */
export const IDLE_POINTS: ReadonlyArray<readonly [number, number]> = [
  [52.37, 4.9],
  [40.71, -74],
  [35.68, 139.69],
  [51.5, -0.12],
  [1.35, 103.82],
  [37.77, -122.42],
  [-33.87, 151.21],
  [-23.55, -46.63],
];

/** Places y at 38 % of the view height for the scale z, kept inside the world's height. */
export function anchoredCy(y: number, z: number, aspect: number): number {
  const anchored = y - (ANCHOR - 0.5) * (aspect / z);
  const half = (0.5 * aspect) / z;
  if (half >= 0.5) return 0.5;
  return Math.min(1 - half, Math.max(half, anchored));
}

/** The view that frames the route from the user (if known) to the server. */
export function fitRouteView(server: Point, user: Point | null, aspect: number): MapCamera {
  if (!user) {
    return { cx: server.x, cy: anchoredCy(server.y, ROUTE_NO_USER_SCALE, aspect), scale: ROUTE_NO_USER_SCALE };
  }
  const dx = wrapDelta(user.x, server.x);
  const adx = Math.max(Math.abs(dx), TINY);
  const dy = Math.max(Math.abs(user.y - server.y), TINY);
  const fit = Math.min(ROUTE_FILL / adx, (ROUTE_FILL * aspect) / dy);
  const cap = Math.min(ROUTE_CAP / adx, (ROUTE_CAP * aspect) / dy);
  const scale = Math.max(MIN_SCALE, Math.min(MAX_SCALE, cap, Math.max(1.12 * Math.max(1, aspect), fit)));
  return {
    cx: wrapUnit(user.x + dx / 2),
    cy: anchoredCy((user.y + server.y) / 2, scale, aspect),
    scale,
  };
}

export function idleScale(aspect: number): number {
  return Math.min(MAX_SCALE, Math.max(3, 1.15 * aspect));
}

/** The view around a point of interest while not connected. */
export function idleView(focus: Point, aspect: number): MapCamera {
  const scale = idleScale(aspect);
  return { cx: focus.x, cy: anchoredCy(focus.y, scale, aspect), scale };
}

/** A point of interest: a random server's position, else one of the fixed points. */
export function pickFocus(serverPoints: Point[], random: () => number = Math.random): Point {
  if (serverPoints.length > 0) {
    return serverPoints[Math.min(serverPoints.length - 1, Math.floor(random() * serverPoints.length))];
  }
  const [lat, lon] = IDLE_POINTS[Math.min(IDLE_POINTS.length - 1, Math.floor(random() * IDLE_POINTS.length))];
  return projectMercator(lat, lon);
}

export function camerasEqual(a: MapCamera, b: MapCamera): boolean {
  return a.cx === b.cx && a.cy === b.cy && a.scale === b.scale;
}

/**
 * One easing step of fraction t from `current` toward `target`: the centre
 * moves the shorter way around the world, the scale geometrically. Close
 * enough, the result is the target itself.
 */
export function easeView(current: MapCamera, target: MapCamera, t: number): MapCamera {
  const next: MapCamera = {
    cx: wrapUnit(current.cx + wrapDelta(current.cx, target.cx) * t),
    cy: current.cy + (target.cy - current.cy) * t,
    scale: Math.exp(Math.log(current.scale) + (Math.log(target.scale) - Math.log(current.scale)) * t),
  };
  if (
    Math.abs(wrapDelta(next.cx, target.cx)) < 0.0004 &&
    Math.abs(next.cy - target.cy) < 0.0004 &&
    Math.abs(Math.log(target.scale / next.scale)) < 0.002
  ) {
    return { ...target };
  }
  return next;
}

/** Easing fraction for a step of f 60 Hz frames (9 % of the remaining way per frame). */
export function easeFraction(f: number): number {
  return 1 - Math.pow(0.91, f);
}
