#!/usr/bin/env node
// Draws the product mark, a red rounded square with a white "B", and writes it
// as an RGBA PNG to public/brindle-mark.png. Pure geometry with 4×4
// supersampling; no image libraries.
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';

const WIDTH = 1024;
const HEIGHT = 1025;
const SS = 4;

function inRoundedBox(x, y, x0, y0, x1, y1, r) {
  if (x < x0 || x > x1 || y < y0 || y > y1) return false;
  const cx = Math.min(Math.max(x, x0 + r), x1 - r);
  const cy = Math.min(Math.max(y, y0 + r), y1 - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
}

const SHIFT = -10;
const STEM_L = 352 + SHIFT;
const STEM_R = 448 + SHIFT;

function inSquare(x, y) {
  return inRoundedBox(x, y, 12, 12.5, 1012, 1012.5, 228);
}

function inGlyph(x, y) {
  if (x < STEM_L) return false;
  if (x <= STEM_R && y >= 232 && y <= 792) return true;
  if (x < STEM_R) return false;
  const upper =
    inRoundedBox(x, y, 200, 232, 650 + SHIFT, 522, 145) && !inRoundedBox(x, y, 300, 328, 554 + SHIFT, 426, 49);
  const lower =
    inRoundedBox(x, y, 200, 492, 690 + SHIFT, 792, 150) && !inRoundedBox(x, y, 300, 588, 594 + SHIFT, 696, 54);
  return upper || lower;
}

const TOP = [0xef, 0x44, 0x3a];
const BOTTOM = [0xc4, 0x22, 0x1c];

function pixel(px, py) {
  let square = 0;
  let glyph = 0;
  for (let sy = 0; sy < SS; sy++) {
    for (let sx = 0; sx < SS; sx++) {
      const x = px + (sx + 0.5) / SS;
      const y = py + (sy + 0.5) / SS;
      if (!inSquare(x, y)) continue;
      square++;
      if (inGlyph(x, y)) glyph++;
    }
  }
  if (square === 0) return [0, 0, 0, 0];
  const t = py / (HEIGHT - 1);
  const white = glyph / square;
  const rgb = TOP.map((top, i) => {
    const red = top + (BOTTOM[i] - top) * t;
    return Math.round(red + (255 - red) * white);
  });
  return [...rgb, Math.round((255 * square) / (SS * SS))];
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

const raw = Buffer.alloc((WIDTH * 4 + 1) * HEIGHT);
for (let y = 0; y < HEIGHT; y++) {
  const row = y * (WIDTH * 4 + 1);
  raw[row] = 0;
  for (let x = 0; x < WIDTH; x++) raw.set(pixel(x, y), row + 1 + x * 4);
}

const header = Buffer.alloc(13);
header.writeUInt32BE(WIDTH, 0);
header.writeUInt32BE(HEIGHT, 4);
header[8] = 8; // bit depth
header[9] = 6; // RGBA
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', header),
  chunk('IDAT', deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);

const out = fileURLToPath(new URL('../public/brindle-mark.png', import.meta.url));
writeFileSync(out, png);
console.log(`wrote ${out} (${png.length} bytes)`);
