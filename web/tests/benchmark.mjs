// The page's packing speed: the time the worker takes to pack a 480x640 picture with the
// default settings in headless Chromium, against bench/pack_time's native one-thread time
// of the same call on the same pixels. A benchmark to run by hand, not a test:
//
//   node benchmark.mjs SITE PACK_TIME SHARED_DIR [RUNS]
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { SKIP, findBrowser, launch, madePicture, readBmp, serve } from './support.mjs';

const WIDTH = 480;
const HEIGHT = 640;

const [site, packTime, shared] = process.argv.slice(2, 5).map((a) => resolve(a));
const runs = Number(process.argv[5] || 15);

// A photograph stretched to 480x640 (nearest pixel), or a made picture without one.
function picture() {
  const photo = join(shared, 'photos', 'coffee.bmp');
  const source = existsSync(photo) ? readBmp(readFileSync(photo)) : madePicture(WIDTH, HEIGHT);
  const rgba = new Uint8Array(4 * WIDTH * HEIGHT);
  for (let y = 0; y < HEIGHT; ++y) {
    for (let x = 0; x < WIDTH; ++x) {
      const from = 3 * (Math.floor((y * source.height) / HEIGHT) * source.width +
        Math.floor((x * source.width) / WIDTH));
      rgba.set([...source.rgb.subarray(from, from + 3), 255], 4 * (y * WIDTH + x));
    }
  }
  return rgba;
}

function summary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  return { best: sorted[0], median: sorted[Math.floor(sorted.length / 2)] };
}

async function browserTimes(browser, pixels) {
  const server = await serve(site);
  const chromium = await launch(browser);
  try {
    const page = await chromium.newPage();
    await page.goto(server.url);
    return await page.evaluate(async ({ pixels, width, height, runs }) => {
      const worker = new Worker('worker.js');
      const reply = new Promise((done, failed) => {
        worker.onmessage = (event) => {
          if (event.data.type === 'time') done(event.data);
          if (event.data.type === 'failed') failed(new Error(event.data.message));
        };
      });
      worker.postMessage({ id: 1, type: 'time', pixels: new Uint8Array(pixels).buffer, width,
        height, options: [], runs });
      const { times, error } = await reply;
      if (error) throw new Error(error);
      worker.terminate();
      return times;
    }, { pixels: [...pixels], width: WIDTH, height: HEIGHT, runs });
  } finally {
    await chromium.close();
    await server.close();
  }
}

async function main() {
  const browser = findBrowser();
  if (!browser.playwright) {
    console.log(`skipped: ${browser.why}`);
    return SKIP;
  }
  const pixels = picture();
  const folder = mkdtempSync(join(tmpdir(), 'zv-bench-'));
  writeFileSync(join(folder, 'picture.rgba'), pixels);
  const native = execFileSync(packTime, [join(folder, 'picture.rgba'), String(WIDTH),
    String(HEIGHT), String(runs)], { encoding: 'utf8' }).trim().split('\n').map(Number);
  rmSync(folder, { recursive: true, force: true });
  const inBrowser = await browserTimes(browser, pixels);
  const web = summary(inBrowser);
  const here = summary(native);
  const row = (name, { best, median }) => `${name.padEnd(28)} ${best.toFixed(1).padStart(7)} ms ${median.toFixed(1).padStart(7)} ms`;
  console.log(`480x640, default settings, one thread, ${runs} runs: best, median`);
  console.log(row('headless Chromium (wasm)', web));
  console.log(row('native', here));
  console.log(`ratio of medians: ${(web.median / here.median).toFixed(2)}`);
  return 0;
}

main().then((code) => process.exit(code), (error) => {
  console.error(error);
  process.exit(1);
});
