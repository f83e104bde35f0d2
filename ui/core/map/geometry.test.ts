import { describe, expect, it } from 'vitest';
import { qelThemes } from '../../themes/registry';
import { arcControlPoint, arcLength, particleParams, particleSpeed } from './arc';
import { anchoredCy, easeView, fitRouteView, idleView, IDLE_POINTS, pickFocus } from './camera';
import { placeLabels, type LabelCandidate } from './labels';
import { feature } from 'topojson-client';
import type { GeometryCollection, Topology } from 'topojson-specification';
import land50m from 'world-atlas/land-50m.json';
import { encodedLand50m } from '../../../tools/land-outlines';
import { landRings, projectLoopInto } from './land';
import { encodeLand, forEachLoop } from './landCodec';
import { mapPalettes, paletteFor, rgbChannels } from './palettes';
import { projectMercator, toScreen, wrapDelta } from './projection';
import { terminalLines } from './terminal';

describe('projectMercator', () => {
  it.each([
    [0, 0, 0.5, 0.5],
    [0, -180, 0, 0.5],
    [0, 180, 1, 0.5],
    [85.05113, 0, 0.5, 0],
    [90, 90, 0.75, 0],
    [-90, -90, 0.25, 1],
  ])('(%s, %s) -> (%s, %s)', (lat, lon, x, y) => {
    const p = projectMercator(lat, lon);
    expect(p.x).toBeCloseTo(x, 6);
    expect(p.y).toBeCloseTo(y, 5);
  });

  it('grows south', () => {
    expect(projectMercator(10, 0).y).toBeLessThan(projectMercator(-10, 0).y);
  });
});

describe('wrapDelta and toScreen', () => {
  it.each([
    [0.1, 0.3, 0.2],
    [0.9, 0.1, 0.2],
    [0.1, 0.9, -0.2],
    [0.25, 0.75, 0.5],
  ])('wrapDelta(%s, %s) = %s', (a, b, d) => {
    expect(wrapDelta(a, b)).toBeCloseTo(d, 12);
  });

  it('draws a point at its copy nearer the centre', () => {
    const cam = { cx: 0.95, cy: 0.5, scale: 2 };
    expect(toScreen(cam, { x: 0.05, y: 0.5 }, 100, 100)).toEqual({ x: expect.closeTo(70, 9), y: 50 });
  });
});

describe('camera targets', () => {
  const P = (lat: number, lon: number) => projectMercator(lat, lon);

  it('frames a route across the antimeridian the short way, at the cap', () => {
    const cam = fitRouteView(P(0, -170), P(0, 170), 1);
    expect(cam.scale).toBe(9);
    expect(Math.min(cam.cx, 1 - cam.cx)).toBeCloseTo(0, 9);
  });

  it('a route half the world wide zooms to the floor of 1.12', () => {
    const cam = fitRouteView(P(0, 90), P(0, -90), 1);
    expect(cam.scale).toBeCloseTo(1.12, 12);
    expect(cam.cx).toBeCloseTo(0.5, 12);
  });

  it('user and server at the same place zoom in fully', () => {
    expect(fitRouteView(P(48, 2), P(48, 2), 1.4).scale).toBe(9);
  });

  it('without a user the view centres on the server at scale 5', () => {
    const s = P(35.68, 139.69);
    const cam = fitRouteView(s, null, 1.3);
    expect(cam).toEqual({ cx: s.x, cy: anchoredCy(s.y, 5, 1.3), scale: 5 });
  });

  it('a tall view needs more zoom before the world fits', () => {
    const cam = fitRouteView(P(0, 90), P(0, -90), 1.44);
    expect(cam.scale).toBeCloseTo(1.12 * 1.44, 12);
  });

  it('anchors at 38 % from the top and never shows past the poles', () => {
    expect(anchoredCy(0.5, 4, 1)).toBeCloseTo(0.53, 12);
    expect(anchoredCy(0.01, 4, 1)).toBeCloseTo(0.125, 12);
    expect(anchoredCy(0.99, 4, 1)).toBeCloseTo(0.875, 12);
    expect(anchoredCy(0.1, 1, 1.2)).toBe(0.5);
  });

  it('idle view: scale between 3 and 9 by aspect', () => {
    expect(idleView({ x: 0.3, y: 0.4 }, 1).scale).toBe(3);
    expect(idleView({ x: 0.3, y: 0.4 }, 4).scale).toBeCloseTo(4.6, 12);
    expect(idleView({ x: 0.3, y: 0.4 }, 20).scale).toBe(9);
  });

  it('picks a random server, else one of the fixed points', () => {
    const pts = [
      { x: 0.1, y: 0.2 },
      { x: 0.7, y: 0.6 },
    ];
    expect(pickFocus(pts, () => 0.99)).toBe(pts[1]);
    const [lat, lon] = IDLE_POINTS[0];
    expect(pickFocus([], () => 0)).toEqual(projectMercator(lat, lon));
    expect(pickFocus([], () => 0.9999)).toEqual(projectMercator(...IDLE_POINTS[7]));
  });
});

describe('easeView', () => {
  it('moves the short way around, linearly in y and geometrically in scale', () => {
    const next = easeView({ cx: 0.95, cy: 0.4, scale: 1 }, { cx: 0.05, cy: 0.6, scale: 4 }, 0.5);
    expect(next.cx).toBeCloseTo(0, 12);
    expect(next.cy).toBeCloseTo(0.5, 12);
    expect(next.scale).toBeCloseTo(2, 12);
  });

  it('snaps to the target when close', () => {
    const target = { cx: 0.3, cy: 0.5, scale: 3 };
    expect(easeView({ cx: 0.3003, cy: 0.5003, scale: 3.003 }, target, 0.1)).toEqual(target);
    expect(easeView({ cx: 0.31, cy: 0.5, scale: 3 }, target, 0.1)).not.toEqual(target);
  });

  it('converges in finite steps', () => {
    let cam = { cx: 0.5, cy: 0.44, scale: 1 };
    const target = { cx: 0.1, cy: 0.3, scale: 9 };
    let steps = 0;
    while ((cam.cx !== target.cx || cam.cy !== target.cy || cam.scale !== target.scale) && steps < 1000) {
      cam = easeView(cam, target, 1 - 0.91 ** 4);
      steps++;
    }
    expect(steps).toBeLessThan(100);
  });
});

describe('arc', () => {
  it('bulges up the screen by 0.28 of the chord', () => {
    expect(arcControlPoint({ x: 0, y: 100 }, { x: 100, y: 100 })).toEqual({ x: 50, y: 72 });
    expect(arcControlPoint({ x: 100, y: 100 }, { x: 0, y: 100 })).toEqual({ x: 50, y: 72 });
  });

  it('a zero-length chord has its control point at the start', () => {
    expect(arcControlPoint({ x: 5, y: 5 }, { x: 5, y: 5 })).toEqual({ x: 5, y: 5 });
    expect(arcLength({ x: 5, y: 5 }, { x: 5, y: 5 }, { x: 5, y: 5 })).toBeCloseTo(0, 9);
  });

  it('a straight curve measures its chord', () => {
    expect(arcLength({ x: 0, y: 0 }, { x: 50, y: 0 }, { x: 100, y: 0 })).toBeCloseTo(100, 9);
  });

  it.each([
    [0, 0.002],
    [-5, 0.002],
    [262_144, 0.006],
    [1_000_000, 0.01],
  ])('particle speed at %s B/s is %s', (rate, speed) => {
    expect(particleSpeed(rate)).toBeCloseTo(speed, 12);
  });

  it('upload particles run from the user, download particles from the server', () => {
    const { up, down } = particleParams(0.1, 0.1);
    expect(up.map((v) => +v.toFixed(4))).toEqual([0.1, 0.4333, 0.7667]);
    expect(down.map((v) => +v.toFixed(4))).toEqual([0.9, 0.5667, 0.2333]);
  });
});

describe('labels', () => {
  const c = (key: string, x: number, y: number, kind: LabelCandidate['kind'] = 'server'): LabelCandidate => ({
    key,
    name: key,
    kind,
    point: { x, y },
  });

  it('drops labels too close to an accepted one and those outside', () => {
    const out = placeLabels([c('a', 100, 100, 'active'), c('b', 180, 120), c('c', 191, 100), c('d', 100, 127), c('e', -1, 50)], 400, 300);
    expect(out.map((l) => l.key)).toEqual(['a', 'c', 'd']);
    expect(out[0]).toEqual({ key: 'a', name: 'a', kind: 'active', x: 0.25, y: 100 / 300, dx: 0, dy: 18 });
  });

  it('keeps pills whole inside the map and clear of the cards, or drops them', () => {
    const layout = { size: () => ({ width: 80, height: 20 }), covers: [{ left: 100, top: 200, right: 300, bottom: 300 }] };
    const out = placeLabels(
      [
        c('left-edge', 5, 50),
        c('right-edge', 398, 100),
        c('bottom-edge', 200, 290 - 200 + 5), // far from the card, low enough to meet nothing
        c('over-card', 200, 175), // below would meet the card: above instead
        c('under-card', 200, 250), // under the card either way
        c('floor', 40, 285), // below would leave the map: above instead
      ],
      400,
      300,
      layout,
    );
    const byKey = Object.fromEntries(out.map((l) => [l.key, l]));
    expect(Object.keys(byKey)).toEqual(['left-edge', 'right-edge', 'bottom-edge', 'over-card', 'floor']);
    expect(byKey['left-edge']).toMatchObject({ dx: 44 - 5, dy: 18 });
    expect(byKey['right-edge']).toMatchObject({ dx: 400 - 44 - 398, dy: 18 });
    expect(byKey['over-card']).toMatchObject({ dx: 0, dy: -18 });
    expect(byKey['floor']).toMatchObject({ dx: 44 - 40, dy: -18 });
  });
});

describe('land loops', () => {
  it('unwraps a loop across the antimeridian into one piece', () => {
    const lonlat = [170, 10, -170, 10, -170, -10, 170, -10, 170, 10];
    const xy = new Float64Array(lonlat.length);
    projectLoopInto(lonlat, 5, xy);
    const xs = [0, 2, 4, 6, 8].map((i) => xy[i]);
    expect(Math.max(...xs) - Math.min(...xs)).toBeCloseTo(20 / 360, 9);
    const mid = (Math.max(...xs) + Math.min(...xs)) / 2;
    expect(mid).toBeGreaterThan(-1e-9);
    expect(mid).toBeLessThan(1);
    expect(xy[1]).toBeCloseTo(projectMercator(10, 170).y, 12);
  });

  it('takes polygons and multipolygons of a collection, holes included, and skips empty loops', () => {
    const sq = (o: number) => [
      [o, 0],
      [o + 1, 0],
      [o + 1, 1],
      [o, 0],
    ];
    const rings = landRings({
      type: 'FeatureCollection',
      features: [
        { type: 'Feature', geometry: { type: 'Polygon', coordinates: [sq(0), sq(0.2), []] } },
        { type: 'Feature', geometry: { type: 'MultiPolygon', coordinates: [[sq(10)], [sq(20)]] } },
        { type: 'Feature', geometry: null },
      ],
    });
    expect(rings.map((r) => r[0][0])).toEqual([0, 0.2, 10, 20]);
  });

  it('the encoded 1:50m land decodes to exactly the loops topojson gives', () => {
    const topology = land50m as unknown as Topology<{ land: GeometryCollection }>;
    const expected = landRings(feature(topology, topology.objects.land) as Parameters<typeof landRings>[0]);
    const encoded = encodedLand50m();
    expect(/^[?-~]*$/.test(encoded.loops)).toBe(true);
    let i = 0;
    let points = 0;
    forEachLoop(encoded, (lonlat, n) => {
      const ring = expected[i++];
      expect(n).toBe(ring.length);
      for (let j = 0; j < n; j++) {
        if (lonlat[2 * j] !== ring[j][0] || lonlat[2 * j + 1] !== ring[j][1]) {
          expect([lonlat[2 * j], lonlat[2 * j + 1]]).toEqual(ring[j]);
        }
      }
      points += n;
    });
    expect(i).toBe(expected.length);
    expect(points).toBeGreaterThan(50_000);
    expect(encoded.loops.length).toBeLessThan(300_000);
  });

  it('refuses positions off the grid and text cut inside a loop', () => {
    const transform = { scale: [0.5, 0.25], translate: [-180, -90] };
    const round = encodeLand([[[-179.5, -89.75], [179.5, 89.75], [-179.5, -89.75]]], transform);
    const seen: number[][] = [];
    forEachLoop(round, (lonlat, n) => seen.push(Array.from(lonlat.subarray(0, 2 * n))));
    expect(seen).toEqual([[-179.5, -89.75, 179.5, 89.75, -179.5, -89.75]]);
    expect(() => encodeLand([[[0.3, 0]]], transform)).toThrow('longitude 0.3 is not on the topology\'s grid');
    expect(() => encodeLand([[[0, Number.NaN]]], transform)).toThrow('latitude NaN');
    expect(() => forEachLoop({ ...round, loops: round.loops.slice(0, -1) }, () => {})).toThrow('land data ends inside a loop');
  });
});

describe('palettes', () => {
  it('every registered theme has a complete map palette', () => {
    expect(qelThemes).toHaveLength(17);
    for (const theme of qelThemes) {
      const p = mapPalettes[theme.id];
      expect(p, theme.id).toBeDefined();
      for (const colour of [p.land, p.coast, p.graticule]) expect(colour).toMatch(/^rgba\((\d+, ){3}[\d.]+\)$/);
      for (const rgb of [p.dotRgb, p.arcRgb]) expect(rgb).toMatch(/^\d{1,3}, \d{1,3}, \d{1,3}$/);
    }
    expect(Object.keys(mapPalettes).sort()).toEqual(qelThemes.map((t) => t.id).sort());
  });

  it('an unknown theme draws like the base theme', () => {
    expect(paletteFor('nope')).toBe(mapPalettes.midnight);
    expect(paletteFor('toString')).toBe(mapPalettes.midnight);
  });

  it.each([
    ['rgb(34, 211, 167)', '34, 211, 167'],
    ['rgba(1, 2, 3, 0.5)', '1, 2, 3'],
    ['rgb(10 20 30 / 50%)', '10, 20, 30'],
    ['color(srgb 0.1 0.2 0.3)', 'fb'],
    ['', 'fb'],
  ])('colour %s -> %s', (computed, rgb) => {
    expect(rgbChannels(computed, 'fb')).toBe(rgb);
  });
});

describe('terminal cells', () => {
  it('marks inner land ":" and coast "+"; outside the grid counts as the edge cell', () => {
    const grid = ['.###', '####', '..##'].join('');
    const land = [...grid].map((ch) => ch === '#');
    const { inner, edge } = terminalLines(land, 4, 3);
    expect(inner).toEqual(['  ::', '  ::', '   :']);
    expect(edge).toEqual([' +  ', '++  ', '  + ']);
  });
});
