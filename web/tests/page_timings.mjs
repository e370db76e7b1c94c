// The page's times as the user waits them, in headless Chromium: a large photograph opened
// (decoding, pre-processing with scaling to 480x320, packing and drawing), then changes of
// noise, which pack the kept pre-processed picture again, and of gamma, which pre-process
// it again. A benchmark to run by hand, not a test; it needs ImageMagick's convert.
//
//   node page_timings.mjs SITE SHARED_DIR WIDTHxHEIGHT[.png]... (default 8000x6000 12000x9000,
//   as JPEG files)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { SKIP, findBrowser, launch, serve } from './support.mjs';

const [site, shared] = process.argv.slice(2, 4).map((a) => resolve(a));
const sizes = process.argv.length > 4 ? process.argv.slice(4) : ['8000x6000', '12000x9000'];
const CHANGES = [['noise', '20'], ['noise', '80'], ['dither', '1'], ['noise', '50'], ['gamma', '1.8']];

async function settle(page) {
  await page.waitForFunction(() => ['ready', 'error'].includes(document.body.dataset.state),
    null, { timeout: 120000 });
}

// The photograph enlarged to size (WIDTHxHEIGHT, with .png for a PNG of zlib's fastest
// compression), else as a JPEG of quality 90.
function photograph(folder, size) {
  const [dimensions, kind = 'jpg'] = size.split('.');
  const path = join(folder, `photo-${dimensions}.${kind}`);
  const quality = kind === 'png' ? ['-define', 'png:compression-level=1'] : ['-quality', '90'];
  execFileSync('convert', [join(shared, 'photos', 'coffee.bmp'), '-resize', `${dimensions}!`,
    ...quality, path]);
  return path;
}

async function timeSize(page, folder, size) {
  const path = photograph(folder, size);
  await page.selectOption('#scale', '2');
  await settle(page);
  const started = Date.now();
  await page.setInputFiles('#file', path);
  await page.waitForFunction(() => document.body.dataset.state === 'busy', null, { timeout: 5000 })
    .catch(() => {});
  await settle(page);
  console.log(`${size} opened in ${Date.now() - started} ms: ${await page.textContent('#status')}`);
  for (const [id, value] of CHANGES) {
    const before = Date.now();
    await page.fill(`#${id}`, value).catch(() => page.selectOption(`#${id}`, value));
    await settle(page);
    console.log(`  -${id} ${value}: ${Date.now() - before} ms: ${await page.textContent('#status')}`);
  }
  await page.fill('#gamma', '1.0');
  await settle(page);
}

async function main() {
  const browser = findBrowser();
  if (!browser.playwright) {
    console.log(`skipped: ${browser.why}`);
    return SKIP;
  }
  const folder = mkdtempSync(join(tmpdir(), 'zv-timings-'));
  const server = await serve(site);
  const chromium = await launch(browser);
  try {
    const page = await chromium.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(server.url);
    await settle(page);
    for (const size of sizes) await timeSize(page, folder, size);
  } finally {
    await chromium.close();
    await server.close();
    rmSync(folder, { recursive: true, force: true });
  }
  return 0;
}

main().then((code) => process.exit(code), (error) => {
  console.error(error);
  process.exit(1);
});
