#!/usr/bin/env node
// Draws the two tray icons (connected, disconnected): the brand mark, a
// capsule ring around a dot, in one flat colour with anti-aliased edges on a
// transparent 64 × 64 canvas, spanning the full width and rows 8 to 55.
//   node tools/tray-icons.mjs   (writes ui/support/tray/*.png)
import { deflateSync } from 'node:zlib';
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const SIZE = 64;
const SAMPLES = 16; // per axis, for the edge coverage
const COLOURS = { connected: [34, 197, 94], disconnected: [59, 130, 246] };

// Distance from (x, y) to the capsule's spine, the segment (24, 32)-(40, 32).
const spine = (x, y) => Math.hypot(x - Math.min(40, Math.max(24, x)), y - 32);
const inMark = (x, y) => {
  const d = spine(x, y);
  return (d <= 24 && d >= 16) || Math.hypot(x - 32, y - 32) <= 9;
};

function coverage(px, py) {
  let hits = 0;
  for (let i = 0; i < SAMPLES; i++) {
    for (let j = 0; j < SAMPLES; j++) {
      if (inMark(px + (i + 0.5) / SAMPLES, py + (j + 0.5) / SAMPLES)) hits++;
    }
  }
  return hits / (SAMPLES * SAMPLES);
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let crc = 0xffffffff;
  for (const b of bytes) crc = CRC_TABLE[(crc ^ b) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(4);
  head.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([head, body, crc]);
}

function png([r, g, b]) {
  const stride = 1 + SIZE * 4;
  const raw = Buffer.alloc(SIZE * stride);
  for (let y = 0; y < SIZE; y++) {
    for (let x = 0; x < SIZE; x++) {
      const a = Math.round(coverage(x, y) * 255);
      if (a === 0) continue;
      raw.set([r, g, b, a], y * stride + 1 + x * 4);
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(SIZE, 0);
  header.writeUInt32BE(SIZE, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

for (const [name, colour] of Object.entries(COLOURS)) {
  const file = fileURLToPath(new URL(`../ui/support/tray/${name}.png`, import.meta.url));
  writeFileSync(file, png(colour));
  console.log(file);
}
