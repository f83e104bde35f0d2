import { inflateSync } from 'node:zlib';
import { describe, expect, it, vi } from 'vitest';
import type { TrayIcon } from '../platform/tray';
import { TrayIconState, dotGeometry, paintDot, type Pixels, type TrayIconOps } from './trayIcon';
import connectedPng from './tray/connected.png?inline';
import disconnectedPng from './tray/disconnected.png?inline';

/** RGBA pixels of an 8-bit RGBA PNG without interlacing (what the tray images are). */
function decodePng(url: string): Pixels {
  const png = Buffer.from(url.slice(url.indexOf(',') + 1), 'base64');
  let at = 8;
  let width = 0;
  let height = 0;
  const idat: Buffer[] = [];
  while (at < png.length) {
    const len = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const data = png.subarray(at + 8, at + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      expect([data[8], data[9], data[12]]).toEqual([8, 6, 0]);
    }
    if (type === 'IDAT') idat.push(data);
    at += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * 4;
  const out = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let i = 0; i < stride; i++) {
      const x = raw[y * (stride + 1) + 1 + i];
      const a = i >= 4 ? out[y * stride + i - 4] : 0;
      const b = y > 0 ? out[(y - 1) * stride + i] : 0;
      const c = i >= 4 && y > 0 ? out[(y - 1) * stride + i - 4] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const pred = [0, a, b, (a + b) >> 1, paeth][filter];
      out[y * stride + i] = (x + pred) & 0xff;
    }
  }
  return { rgba: out, width, height };
}

describe('tray images', () => {
  it('are the mark in one colour across the full width on rows 8 to 55', () => {
    for (const [url, colour] of [
      [connectedPng, [34, 197, 94]],
      [disconnectedPng, [59, 130, 246]],
    ] as const) {
      expect(url.startsWith('data:image/png;base64,')).toBe(true);
      const { rgba, width, height } = decodePng(url);
      expect([width, height]).toEqual([64, 64]);
      const rows = new Set<number>();
      const cols = new Set<number>();
      let partial = 0;
      for (let i = 0; i < rgba.length; i += 4) {
        if (rgba[i + 3] === 0) continue;
        expect([rgba[i], rgba[i + 1], rgba[i + 2]]).toEqual(colour);
        if (rgba[i + 3] < 255) partial++;
        rows.add(Math.floor(i / 4 / width));
        cols.add((i / 4) % width);
      }
      expect([Math.min(...rows), Math.max(...rows)]).toEqual([8, 55]);
      expect(cols.size).toBe(64);
      expect(partial).toBeGreaterThan(0); // anti-aliased edges
    }
  });
});

describe('the unread dot', () => {
  it('paints 388 inside and 79 rim pixels in the top right corner of a 64 × 64 image', () => {
    expect(dotGeometry(64, 64)).toEqual({ r: 12.16, cx: 51.84, cy: 12.16 });
    const rgba = new Uint8Array(64 * 64 * 4).fill(7);
    paintDot(rgba, 64, 64);
    let inside = 0;
    let rim = 0;
    for (let i = 0; i < rgba.length; i += 4) {
      const px = Array.from(rgba.subarray(i, i + 4)).join();
      if (px === '7,7,7,7') continue;
      const x = (i / 4) % 64;
      const y = Math.floor(i / 4 / 64);
      expect(x >= 40 && y <= 23, `${x},${y}`).toBe(true);
      if (px === '220,38,38,255') inside++;
      else if (px === '255,255,255,255') rim++;
      else throw new Error(`unexpected pixel ${px}`);
    }
    expect([inside, rim]).toEqual([388, 79]);
  });
});

describe('setting the tray icon', () => {
  const tray = {} as TrayIcon;

  function fakeOps() {
    const set: (string | Pixels)[] = [];
    let fail = false;
    const ops: TrayIconOps = {
      setIcon: vi.fn(async (_tray, icon) => {
        if (fail) throw 'tray gone';
        set.push(icon instanceof Uint8Array ? `png:${icon.length}` : icon);
      }),
      decode: vi.fn(async () => ({ rgba: new Uint8Array(64 * 64 * 4), width: 64, height: 64 })),
    };
    return { ops, set, failNext: (v: boolean) => (fail = v) };
  }

  it('sets the plain mark or the dotted one, only on a change, and tries again after a failure', async () => {
    const { ops, set, failNext } = fakeOps();
    const icon = new TrayIconState(ops);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);

    await icon.set(tray, true, false);
    expect(set).toHaveLength(1);
    expect(set[0]).toMatch(/^png:\d+$/);
    await icon.set(tray, true, false);
    expect(set).toHaveLength(1);

    await icon.set(tray, true, true);
    const dotted = set[1] as Pixels;
    expect(Array.from(dotted.rgba.subarray((5 * 64 + 52) * 4, (5 * 64 + 52) * 4 + 4))).toEqual([220, 38, 38, 255]);
    expect(icon.matches(true, true)).toBe(true);

    failNext(true);
    await icon.set(tray, false, true);
    expect(warn).toHaveBeenCalledWith('Tray setIcon failed:', 'tray gone');
    expect(icon.matches(true, true)).toBe(true);
    failNext(false);
    await icon.set(tray, false, true);
    await icon.set(tray, true, true);
    // The dotted pixels are made once per colour.
    expect(ops.decode).toHaveBeenCalledTimes(2);
    warn.mockRestore();
  });
});
