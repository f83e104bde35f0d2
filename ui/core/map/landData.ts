// Loaded on demand as its own chunk: the 1:50m land topology and its decoder.

import { feature } from 'topojson-client';
import type { GeometryCollection, Topology } from 'topojson-specification';
import land50m from 'world-atlas/land-50m.json';
import { landLoops } from './land';
import type { Point } from './projection';

export function decodeLand(): Point[][] {
  const topology = land50m as unknown as Topology<{ land: GeometryCollection }>;
  return landLoops(feature(topology, topology.objects.land) as Parameters<typeof landLoops>[0]);
}
