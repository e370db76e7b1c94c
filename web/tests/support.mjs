// What the browser test and the benchmark share: Debian's Chromium started through
// playwright-core, a static server on the loopback address for the built page, and the
// picture files (24-bit and 4-bit bitmaps, PNG) they write and read.
import { createServer } from 'node:http';
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { extname, join, normalize, sep } from 'node:path';
import { deflateSync } from 'node:zlib';

export const SKIP = 77;

const BROWSERS = ['/usr/bin/chromium-headless-shell', '/usr/bin/chromium'];

// playwright-core and the browser, or null (and why) when either is absent.
export function findBrowser() {
  const require = createRequire(import.meta.url);
  let playwright;
  try {
    playwright = require('playwright-core');
  } catch {
    return { why: 'playwright-core is not installed (npm ci in web/)' };
  }
  const chosen = process.env.ZV_CHROMIUM || BROWSERS.find((path) => existsSync(path));
  if (!chosen || !existsSync(chosen)) return { why: 'no Chromium binary found' };
  return { playwright, executablePath: chosen };
}

export async function launch({ playwright, executablePath }) {
  // Chromium's sandbox refuses to start as root; elsewhere it stays on.
  const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  return playwright.chromium.launch({ executablePath, args, headless: true });
}

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.wasm': 'application/wasm', '.png': 'image/png',
  '.svg': 'image/svg+xml', '.webmanifest': 'application/manifest+json',
};

// Serves folder on 127.0.0.1 at a free port; resolves to { url, close }.
export function serve(folder) {
  const root = normalize(folder);
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = normalize(join(root, path === '/' ? 'index.html' : path));
    if (!file.startsWith(root + sep) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}/`,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

// ---- Pictures: { width, height, rgb } with rows top-down ----

function littleEndian(buffer, offset, value, size) {
  if (size === 2) buffer.writeUInt16LE(value, offset);
  else buffer.writeUInt32LE(value >>> 0, offset);
}

export function bmp24(picture) {
  const { width, height, rgb } = picture;
  const rowBytes = (3 * width + 3) & ~3;
  const file = Buffer.alloc(54 + rowBytes * height);
  file.write('BM', 0, 'latin1');
  littleEndian(file, 2, file.length, 4);
  littleEndian(file, 10, 54, 4);
  littleEndian(file, 14, 40, 4);
  littleEndian(file, 18, width, 4);
  littleEndian(file, 22, height, 4);
  littleEndian(file, 26, 1, 2);
  littleEndian(file, 28, 24, 2);
  littleEndian(file, 34, rowBytes * height, 4);
  for (let y = 0; y < height; ++y) {
    const row = 54 + (height - 1 - y) * rowBytes;
    for (let x = 0; x < width; ++x) {
      const at = 3 * (y * width + x);
      file[row + 3 * x] = rgb[at + 2];
      file[row + 3 * x + 1] = rgb[at + 1];
      file[row + 3 * x + 2] = rgb[at];
    }
  }
  return file;
}

// Uncompressed bitmaps of 4, 8 or 24 bits per pixel, as zvpack and zvunpack write them; the
// colour-table index of each pixel too for 4 and 8 bits.
export function readBmp(file) {
  const width = file.readInt32LE(18);
  const storedHeight = file.readInt32LE(22);
  const height = Math.abs(storedHeight);
  const bits = file.readUInt16LE(28);
  const pixelOffset = file.readUInt32LE(10);
  const tableOffset = 14 + file.readUInt32LE(14);
  const rowBytes = ((bits * width + 31) >> 5) * 4;
  const rgb = new Uint8Array(3 * width * height);
  const indices = bits <= 8 ? new Uint8Array(width * height) : null;
  for (let y = 0; y < height; ++y) {
    const row = pixelOffset + (storedHeight > 0 ? height - 1 - y : y) * rowBytes;
    for (let x = 0; x < width; ++x) {
      let blue;
      let green;
      let red;
      if (bits === 24) {
        [blue, green, red] = file.subarray(row + 3 * x, row + 3 * x + 3);
      } else {
        const byte = file[row + ((x * bits) >> 3)];
        const index = bits === 8 ? byte : (x & 1 ? byte & 15 : byte >> 4);
        indices[y * width + x] = index;
        [blue, green, red] = file.subarray(tableOffset + 4 * index, tableOffset + 4 * index + 3);
      }
      rgb.set([red, green, blue], 3 * (y * width + x));
    }
  }
  return { width, height, rgb, indices };
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// An 8-bit RGB PNG, or RGBA for a picture of rgba in place of rgb, without colour-space
// chunks, so that every browser decodes it unchanged.
export function png(picture) {
  const { width, height } = picture;
  const pixels = picture.rgba || picture.rgb;
  const channels = picture.rgba ? 4 : 3;
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, channels === 4 ? 6 : 2, 0, 0, 0], 8);
  const rowBytes = channels * width;
  const raw = Buffer.alloc((rowBytes + 1) * height);
  for (let y = 0; y < height; ++y) {
    raw.set(pixels.subarray(rowBytes * y, rowBytes * (y + 1)), (rowBytes + 1) * y + 1);
  }
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0)),
  ]);
}

// The picture with an alpha channel: alpha(x, y) gives each pixel's.
export function withAlpha(picture, alpha) {
  const { width, height, rgb } = picture;
  const rgba = new Uint8Array(4 * width * height);
  for (let i = 0; i < width * height; ++i) {
    rgba.set(rgb.subarray(3 * i, 3 * i + 3), 4 * i);
    rgba[4 * i + 3] = alpha(i % width, Math.floor(i / width));
  }
  return { width, height, rgba };
}

// A picture with smooth gradients, hard edges and a little pseudo-random texture.
export function madePicture(width, height) {
  const rgb = new Uint8Array(3 * width * height);
  let seed = 12345;
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      const texture = (seed >>> 24) & 31;
      const inside = (x - width / 2) ** 2 + (y - height / 2) ** 2 < (height / 3) ** 2;
      const at = 3 * (y * width + x);
      rgb[at] = Math.min(255, Math.round((255 * x) / width) + texture);
      rgb[at + 1] = inside ? 230 - texture : Math.round((200 * y) / height);
      rgb[at + 2] = ((x >> 4) + (y >> 4)) & 1 ? 40 + texture : 180;
    }
  }
  return { width, height, rgb };
}
