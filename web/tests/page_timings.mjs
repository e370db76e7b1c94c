// The page's times as the user waits them, in headless Chromium: a large photograph opened
// (decoding, pre-processing with scaling to 480x320, packing and drawing), then changes of
// noise, which pack the kept pre-processed picture again, and of gamma, which pre-process
// it again. A benchmark to run by hand, not a test; it needs ImageMagick's convert. Several
// builds of the page, given as SITE,SITE..., open each picture in turn in one session.
//
//   node page_timings.mjs SITE[,SITE...] SHARED_DIR WIDTHxHEIGHT[.png|.alpha]... (default 8000x6000
//   12000x9000, as JPEG files)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { SKIP, findBrowser, launch, serve } from './support.mjs';

const sites = process.argv[2].split(',').map((a) => resolve(a));
const shared = resolve(process.argv[3]);
const sizes = process.argv.length > 4 ? process.argv.slice(4) : ['8000x6000', '12000x9000'];
const CHANGES = [['noise', '20'], ['noise', '80'], ['dither', '1'], ['noise', '50'], ['gamma', '1.8']];

async function settle(page) {
  await page.waitForFunction(() => ['ready', 'error'].includes(document.body.dataset.state),
    null, { timeout: 120000 });
}

// The photograph enlarged to size (WIDTHxHEIGHT, with .png for a PNG of zlib's fastest
// compression, .alpha for such a PNG whose every pixel is translucent), else as a JPEG of
// quality 90.
const KINDS = {
  jpg: ['-quality', '90'],
  png: ['-define', 'png:compression-level=1'],
  alpha: ['-alpha', 'set', '-channel', 'A', '-evaluate', 'set', '90%', '+channel',
    '-define', 'png:compression-level=1'],
};
function photograph(folder, size) {
  const [dimensions, kind = 'jpg'] = size.split('.');
  const path = join(folder, `photo-${dimensions}-${kind}.${kind === 'jpg' ? 'jpg' : 'png'}`);
  execFileSync('convert', [join(shared, 'photos', 'coffee.bmp'), '-resize', `${dimensions}!`,
    ...KINDS[kind], path]);
  return path;
}

async function timeSize(page, path, size) {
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
  const servers = await Promise.all(sites.map((site) => serve(site)));
  const chromium = await launch(browser);
  try {
    const pages = [];
    for (const server of servers) {
      const page = await chromium.newPage({ viewport: { width: 1280, height: 800 } });
      await page.goto(server.url);
      await settle(page);
      pages.push(page);
    }
    for (const size of sizes) {
      const path = photograph(folder, size);
      for (const [index, page] of pages.entries()) {
        if (pages.length > 1) console.log(`${sites[index]}:`);
        await timeSize(page, path, size);
      }
    }
  } finally {
    await chromium.close();
    await Promise.all(servers.map((server) => server.close()));
    rmSync(folder, { recursive: true, force: true });
  }
  return 0;
}

main().then((code) => process.exit(code), (error) => {
  console.error(error);
  process.exit(1);
});
