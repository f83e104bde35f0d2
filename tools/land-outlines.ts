// Build step for the map's land: decodes the 1:50m world-atlas topology with
// topojson-client once, at build time, and serves the loops to the page as
// the module "virtual:land-50m" in their compact encoding. The page then
// builds its path straight from that text instead of holding the topology,
// its GeoJSON and a point object per position in memory.

import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { feature } from 'topojson-client';
import type { GeometryCollection, Topology } from 'topojson-specification';
import type { Plugin } from 'vite';
import { landRings } from '../ui/core/map/land.ts';
import { encodeLand } from '../ui/core/map/landCodec.ts';

export const LAND_MODULE = 'virtual:land-50m';
const RESOLVED = `\0${LAND_MODULE}`;

export function encodedLand50m(): ReturnType<typeof encodeLand> {
  const file = createRequire(import.meta.url).resolve('world-atlas/land-50m.json');
  const topology = JSON.parse(readFileSync(file, 'utf8')) as Topology<{ land: GeometryCollection }>;
  if (!topology.transform) throw new Error('land-50m: the topology is not quantised');
  const geo = feature(topology, topology.objects.land);
  return encodeLand(landRings(geo as Parameters<typeof landRings>[0]), topology.transform);
}

export function landOutlines(): Plugin {
  return {
    name: 'qel-land-outlines',
    resolveId: (id) => (id === LAND_MODULE ? RESOLVED : null),
    load(id) {
      if (id !== RESOLVED) return null;
      return `export default ${JSON.stringify(encodedLand50m())};\n`;
    },
  };
}
