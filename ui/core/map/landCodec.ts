// The land loops in a compact text form. The 1:50m topology stores every
// position on a quantised grid (lon = q × scale + translate), so a loop is
// kept as whole-number steps on that grid: each step zig-zag encoded in
// five-bit groups, one printable character (63..126) per group, a set 0x20
// bit meaning another group follows. Decoding gives back the exact same
// floating-point positions, without building an object per point.

export interface EncodedLand {
  /** Grid step in degrees of longitude and latitude. */
  scale: [number, number];
  /** Grid origin in degrees of longitude and latitude. */
  translate: [number, number];
  /** Per loop: its number of points, then each point's step from the one before. */
  loops: string;
}

type Ring = readonly (readonly number[])[];

function pushUnsigned(out: string[], v: number): void {
  while (v >= 0x20) {
    out.push(String.fromCharCode((0x20 | (v & 0x1f)) + 63));
    v = Math.floor(v / 32);
  }
  out.push(String.fromCharCode(v + 63));
}

function pushSigned(out: string[], v: number): void {
  pushUnsigned(out, v < 0 ? -2 * v - 1 : 2 * v);
}

function gridIndex(value: number, scale: number, translate: number, what: string): number {
  const q = Math.round((value - translate) / scale);
  if (!Number.isFinite(q) || q * scale + translate !== value) throw new Error(`${what} ${value} is not on the topology's grid`);
  return q;
}

/** Encodes loops of [lon, lat] positions that lie on the given grid; throws on any position that does not. */
export function encodeLand(rings: readonly Ring[], transform: { scale: readonly number[]; translate: readonly number[] }): EncodedLand {
  const [kx, ky] = transform.scale;
  const [dx, dy] = transform.translate;
  const out: string[] = [];
  let qx = 0;
  let qy = 0;
  for (const ring of rings) {
    pushUnsigned(out, ring.length);
    for (const [lon, lat] of ring) {
      const x = gridIndex(lon, kx, dx, 'longitude');
      const y = gridIndex(lat, ky, dy, 'latitude');
      pushSigned(out, x - qx);
      pushSigned(out, y - qy);
      qx = x;
      qy = y;
    }
  }
  return { scale: [kx, ky], translate: [dx, dy], loops: out.join('') };
}

/**
 * Calls `visit` for every loop with its positions as lon, lat pairs in the
 * first 2 × n entries of `lonlat`. The array is reused between calls.
 */
export function forEachLoop(land: EncodedLand, visit: (lonlat: Float64Array, n: number) => void): void {
  const [kx, ky] = land.scale;
  const [dx, dy] = land.translate;
  const s = land.loops;
  let pos = 0;
  const next = (): number => {
    let v = 0;
    let mul = 1;
    for (;;) {
      if (pos >= s.length) throw new Error('land data ends inside a loop');
      const c = s.charCodeAt(pos++) - 63;
      v += (c & 0x1f) * mul;
      if (c < 0x20) return v;
      mul *= 32;
    }
  };
  const signed = (): number => {
    const v = next();
    return v % 2 ? -(v + 1) / 2 : v / 2;
  };
  let buf = new Float64Array(0);
  let qx = 0;
  let qy = 0;
  while (pos < s.length) {
    const n = next();
    if (buf.length < 2 * n) buf = new Float64Array(2 * n);
    for (let i = 0; i < n; i++) {
      qx += signed();
      qy += signed();
      buf[2 * i] = qx * kx + dx;
      buf[2 * i + 1] = qy * ky + dy;
    }
    visit(buf, n);
  }
}
