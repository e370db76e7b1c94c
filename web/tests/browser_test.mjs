// The page in headless Chromium against the programs: pictures opened through the page's
// file control and packed with settings set through its own controls give, when
// downloaded, zvpack's bytes for the same pixels from the command line the page shows;
// the preview canvas holds zvunpack's decode of those bytes; an opened .zv file shows as
// zvunpack would. Transparent PNGs pack as zvpack packs the same files, with colour 0
// transparent in the preview and its PNG download, translucent ones read in several tiles
// as well; a change stops a pack in flight; a
// change of a packing setting packs the kept pre-processed picture again (timed, and
// zvpack's bytes); the layout fits 390 px without sideways scrolling with the preview in
// the first screen; the split view lays the pre-processed picture under the preview; an
// error shows in view; the page opens offline once loaded; and the page has a control for
// every option of the library. Any page error, console error or failed request fails the
// test.
//
//   node browser_test.mjs SITE ZVPACK ZVUNPACK SHARED_DIR SCREENSHOT
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  SKIP, bmp24, findBrowser, launch, madePicture, png, readBmp, serve, withAlpha,
} from './support.mjs';

const [site, zvpack, zvunpack, shared, screenshot] = process.argv.slice(2).map((a) => resolve(a));

const DEFAULTS = {
  palette: '0', dither: '3', weight0: '7', weight1: '5', weight2: '3', weight3: '1',
  noise: '50', centre: '0', scale: '0', interpolate: '1', gamma: '1.0', brightness: '50',
  grey: false, filter: '0', refine: '0', 'view-palette': '0', background: '1', zoom: '0',
};
// Each sets these controls over the defaults; together they reach every setting.
const COMBINATIONS = [
  {},
  { scale: '3' },
  { scale: '1', palette: '1', 'view-palette': '1' },
  { dither: '0', scale: '2', centre: '2', background: '7' },
  { dither: '1', noise: '0', weight0: '1', weight1: '2', weight2: '3', weight3: '4' },
  { dither: '2', noise: '100', scale: '2', interpolate: '0' },
  { gamma: '2.2', brightness: '65', filter: '3', scale: '1' },
  { grey: true, palette: '2', 'view-palette': '2', centre: '1', scale: '1' },
  { gamma: '0.7', brightness: '30', filter: '6', palette: '3', 'view-palette': '3', scale: '2' },
  { filter: '7', weight0: '0', weight1: '', weight2: '9', weight3: '0', centre: '3' },
  { filter: '1', scale: '3', interpolate: '0', grey: true, noise: '20', background: '15' },
  { weight0: '0', weight1: '0', weight2: '0', weight3: '0', filter: '5', scale: '1' },
  { refine: '2', scale: '1', dither: '1' },
];

const PALETTES = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'palettes');
// The palette files packed with, each with settings over the defaults: one the project
// ships and one of 15 colours made here, which leaves colour 0 black.
const PALETTE_FILES = [
  { name: 'v9938.gpl', text: readFileSync(join(PALETTES, 'v9938.gpl')), settings: { scale: '1', background: '5' } },
  {
    name: 'made-15.hex',
    text: Buffer.from(Array.from({ length: 15 }, (_, i) =>
      [i * 17, 255 - i * 13, (i * 71) % 256].map((v) => v.toString(16).padStart(2, '0')).join('')).join('\n')),
    settings: { dither: '1', noise: '0', scale: '2', background: '15' },
  },
];
// The built-in palette's controls give way to a loaded file.
const FILE_DEFAULTS = Object.fromEntries(Object.entries(DEFAULTS)
  .filter(([id]) => id !== 'palette' && id !== 'view-palette'));
const EXPECTED_ERRORS = new Set();

const failures = [];
function fail(text) {
  failures.push(text);
  console.error(`FAIL: ${text}`);
}

// The pictures: a photograph as it is and one as a PNG when the shared folder has them,
// and a PNG made here.
function pictures(folder) {
  const list = [];
  const photo = join(shared, 'photos', 'coffee.bmp');
  if (existsSync(photo)) {
    list.push({ name: 'coffee.bmp', file: readFileSync(photo), bmp: readFileSync(photo) });
    const astronaut = readBmp(readFileSync(join(shared, 'photos', 'astronaut.bmp')));
    list.push({ name: 'astronaut.png', file: png(astronaut), bmp: bmp24(astronaut) });
  } else {
    console.log(`no photographs in ${shared}: made pictures only`);
    const made = madePicture(300, 220);
    list.push({ name: 'made.bmp', file: bmp24(made), bmp: bmp24(made) });
  }
  const small = madePicture(171, 97);
  list.push({ name: 'small.png', file: png(small), bmp: bmp24(small) });
  for (const picture of list) {
    picture.path = join(folder, picture.name);
    writeFileSync(picture.path, picture.file);
    writeFileSync(join(folder, picture.name.replace(/\.[a-z]+$/, '.bmp')), picture.bmp);
  }
  return list;
}

async function settle(page) {
  await page.waitForFunction(() => ['ready', 'error'].includes(document.body.dataset.state));
  const state = await page.evaluate(() => document.body.dataset.state);
  if (state !== 'ready') throw new Error(await page.textContent('#problem'));
}

async function setControls(page, settings) {
  for (const [id, value] of Object.entries(settings)) {
    const selector = `#${id}`;
    const tag = await page.$eval(selector, (e) => (e.type === 'checkbox' ? 'check' : e.tagName));
    if (tag === 'check') await page.setChecked(selector, value);
    else if (tag === 'SELECT') await page.selectOption(selector, value);
    else await page.fill(selector, value);
  }
  await settle(page);
}

async function downloaded(page, button) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click(button)]);
  return readFileSync(await download.path());
}

async function canvasRgb(page) {
  return page.$eval('#preview', (canvas) => {
    const { width, height } = canvas;
    const rgba = canvas.getContext('2d').getImageData(0, 0, width, height).data;
    const rgb = [];
    for (let i = 0; i < rgba.length; i += 4) rgb.push(rgba[i], rgba[i + 1], rgba[i + 2]);
    return { width, height, rgb };
  });
}

// zvunpack's bitmap of the bytes with the palette and background shown, against the canvas.
async function checkPreview(page, folder, bytes, label, paletteFile = null) {
  writeFileSync(join(folder, 'check.zv'), bytes);
  const palette = paletteFile || await page.inputValue('#view-palette');
  const background = await page.inputValue('#background');
  execFileSync(zvunpack, ['-palette', palette, '-bgcolour', background, 'check.zv,check.bmp'],
    { cwd: folder });
  const expected = readBmp(readFileSync(join(folder, 'check.bmp')));
  const shown = await canvasRgb(page);
  if (shown.width !== expected.width || shown.height !== expected.height) {
    fail(`${label}: the preview is ${shown.width}x${shown.height}, zvunpack's ${expected.width}x${expected.height}`);
  } else if (!Buffer.from(shown.rgb).equals(Buffer.from(expected.rgb))) {
    fail(`${label}: the preview differs from zvunpack's decode`);
  }
}

// The page's command line run as printed, by the shell, in the folder that holds the
// picture as a 24-bit bitmap.
function zvpackOutput(folder, command) {
  if (!command.startsWith('zvpack ')) throw new Error(`not a zvpack command line: ${command}`);
  const words = command.slice('zvpack '.length);
  // The shell itself splits the words; the file argument is the last.
  const last = execFileSync('/bin/sh', ['-c', `printf '%s\\n' ${words}`], { encoding: 'utf8' })
    .split('\n').filter((word) => word !== '').pop();
  const destination = last.slice(last.indexOf(',') + 1);
  rmSync(join(folder, destination), { force: true });
  execFileSync('/bin/sh', ['-c', `exec "$0" ${words}`, zvpack],
    { cwd: folder, env: { ...process.env, ZVPACK_THREADS: '1' }, stdio: 'ignore' });
  return readFileSync(join(folder, destination));
}

// Names that zvpack would read otherwise: a comma ends the source, a leading "-" makes an
// option. The page's command line renames the bitmap (commas become "_") and gives the
// source "./", and works as printed; a JPEG gets a note that the browser decoded it.
async function checkAwkwardNames(page, folder, picture) {
  const cases = [
    { name: '-dash,comma.png', bitmap: '-dash_comma.bmp', word: './-dash_comma.bmp,-dash_comma.zv' },
    { name: "it's a,b.png", bitmap: "it's a_b.bmp", word: "'it'\\''s a_b.bmp,it'\\''s a_b.zv'" },
  ];
  for (const { name, bitmap, word } of cases) {
    writeFileSync(join(folder, name), picture.file);
    writeFileSync(join(folder, bitmap), picture.bmp);
    await page.setInputFiles('#file', join(folder, name));
    await setControls(page, { ...DEFAULTS, scale: '1' });
    const bytes = await downloaded(page, '#download-zv');
    const command = await page.inputValue('#command');
    if (!command.endsWith(` ${word}`)) fail(`${name}: the command line is ${command}`);
    else if (!bytes.equals(zvpackOutput(folder, command))) fail(`${name}: the download differs from ${command}`);
    if (!(await page.isHidden('#command-note'))) fail(`${name}: a note for a picture that is no JPEG`);
  }
  const jpeg = join(folder, 'photo.jpg');
  const made = spawnSync('convert', [join(folder, picture.name), jpeg]);
  if (made.status !== 0) {
    console.log('no ImageMagick convert: the JPEG note is not checked');
    return;
  }
  await page.setInputFiles('#file', jpeg);
  await settle(page);
  const note = (await page.isVisible('#command-note')) ? await page.textContent('#command-note') : '';
  if (!note.includes('photo.jpg is a JPEG')) fail(`the JPEG note is "${note}"`);
}

async function refinedPreviews(page) {
  return Number(await page.evaluate(() => document.body.dataset.refinedPreviews || 0));
}

// Where the browser has ImageDecoder, an opaque picture is read from its decoded frame, else
// through a canvas; one with alpha through WebGL (a frame or a 2D canvas would hold its
// colours premultiplied).
async function checkDecodedBy(page, label, opaque) {
  const { decoded, frames } = await page.evaluate(() => ({
    decoded: document.body.dataset.decoded, frames: typeof ImageDecoder !== 'undefined',
  }));
  const expected = opaque ? (frames ? 'frame' : 'canvas') : 'webgl';
  if (decoded !== expected) fail(`${label}: decoded from the ${decoded}, not the ${expected}`);
}

async function checkPicture(page, folder, picture) {
  await page.setInputFiles('#file', picture.path);
  await settle(page);
  await checkDecodedBy(page, picture.name, true);
  for (const [index, combination] of COMBINATIONS.entries()) {
    const label = `${picture.name}, settings ${index} ${JSON.stringify(combination)}`;
    const previewsBefore = await refinedPreviews(page);
    await setControls(page, { ...DEFAULTS, ...combination });
    // A refining pack shows the packing, then the screen after each pass, before it ends.
    const previews = (await refinedPreviews(page)) - previewsBefore;
    if (Number(combination.refine || 0) > 0 && previews < 2) {
      fail(`${label}: ${previews} refined previews while it packed`);
    }
    const bytes = await downloaded(page, '#download-zv');
    const command = await page.inputValue('#command');
    const expected = zvpackOutput(folder, command);
    if (!bytes.equals(expected)) fail(`${label}: the download differs from ${command}`);
    await checkPreview(page, folder, bytes, label);
  }
}

// A downloaded .zv opened again shows as zvunpack shows it, with other palettes.
async function checkOpenedScreen(page, folder, picture) {
  await page.setInputFiles('#file', picture.path);
  await setControls(page, { ...DEFAULTS, scale: '3' });
  const bytes = await downloaded(page, '#download-zv');
  const path = join(folder, 'opened.zv');
  writeFileSync(path, bytes);
  await page.setInputFiles('#file', path);
  await settle(page);
  for (const view of [{ 'view-palette': '1', background: '4' }, { 'view-palette': '2', background: '1' }]) {
    await setControls(page, view);
    await checkPreview(page, folder, bytes, `opened .zv ${JSON.stringify(view)}`);
  }
  const png = await downloaded(page, '#download-png');
  if (!png.subarray(1, 4).equals(Buffer.from('PNG'))) fail('the preview download is not a PNG');
  if (!(await downloaded(page, '#download-zv')).equals(bytes)) fail('the opened .zv is not given back');
}

// Palette files opened through the page's palette control pack as zvpack -palette FILE and
// show as zvunpack -palette FILE; a malformed one shows the programs' own message.
async function checkPaletteFiles(page, folder, picture) {
  await page.setInputFiles('#file', picture.path);
  await settle(page);
  for (const { name, text, settings } of PALETTE_FILES) {
    const label = `${picture.name}, palette file ${name} ${JSON.stringify(settings)}`;
    writeFileSync(join(folder, name), text);
    await page.setInputFiles('#palette-file', join(folder, name));
    await setControls(page, { ...FILE_DEFAULTS, ...settings });
    const bytes = await downloaded(page, '#download-zv');
    const command = await page.inputValue('#command');
    if (!command.includes(` -palette ${name} `)) fail(`${label}: the command line is ${command}`);
    if (!bytes.equals(zvpackOutput(folder, command))) fail(`${label}: the download differs from ${command}`);
    await checkPreview(page, folder, bytes, label, name);
  }
  writeFileSync(join(folder, 'broken.gpl'), 'GIMP Palette\n0 0 0\n255 255 255\nnot a colour\n');
  const refusal = spawnSync(zvpack, ['-palette', 'broken.gpl', `${picture.name.replace(/\.[a-z]+$/, '')}.bmp,broken.zv`],
    { cwd: folder, encoding: 'utf8' });
  // The banner comes first; the refusal is the last line.
  const expected = refusal.stdout.trim().split('\n').pop();
  EXPECTED_ERRORS.add(expected);
  // The message shows in the window while the settings are scrolled to their end.
  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
  await page.setInputFiles('#palette-file', join(folder, 'broken.gpl'));
  await page.waitForFunction(() => document.body.dataset.state === 'error');
  const shown = await page.textContent('#problem');
  if (refusal.status !== 1 || shown !== expected) fail(`broken.gpl: the page says "${shown}", zvpack "${expected}"`);
  const box = await page.$eval('#problem', (e) => {
    const { top, bottom } = e.getBoundingClientRect();
    return { top, bottom, height: window.innerHeight, role: e.getAttribute('role') };
  });
  if (box.top < 0 || box.bottom > box.height || box.bottom <= box.top) {
    fail(`broken.gpl: the message stands at ${box.top}-${box.bottom} px of a window of ${box.height}`);
  }
  if (box.role !== 'alert') fail('the message is not announced (role alert)');
  await page.click('#palette-builtin');
  await setControls(page, DEFAULTS);
  if ((await page.inputValue('#command')).includes('-palette')) fail('the built-in palette did not come back');
}

// A picture dropped on the page, and one pasted, are packed as one opened by the dialog.
async function checkDropAndPaste(page, folder, picture) {
  const expected = zvpackOutput(folder, `zvpack ${picture.name.replace(/\.[a-z]+$/, '')}.bmp,dropped.zv`);
  for (const event of ['drop', 'paste']) {
    await page.evaluate(({ bytes, name, event }) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(bytes)], name, { type: 'image/png' }));
      const init = { bubbles: true, cancelable: true };
      document.dispatchEvent(event === 'drop'
        ? new DragEvent('drop', { ...init, dataTransfer: transfer })
        : new ClipboardEvent('paste', { ...init, clipboardData: transfer }));
    }, { bytes: [...picture.file], name: `${event}-${picture.name}`, event });
    await page.waitForFunction((name) => document.getElementById('command').value.includes(name),
      `${event}-`);
    await setControls(page, DEFAULTS);
    if (!(await downloaded(page, '#download-zv')).equals(expected)) {
      fail(`a ${event}ped picture differs from zvpack's output`);
    }
  }
}

// Transparent outside the 48x32 rectangle in the middle of 96x64 pixels; and a photograph
// that fades from opaque in the middle through every alpha to transparent at its edges.
function transparentPictures(folder) {
  const sprite = withAlpha(madePicture(96, 64),
    (x, y) => (x >= 24 && x < 72 && y >= 16 && y < 48 ? 255 : 0));
  const list = [{ name: 'sprite.png', picture: sprite }];
  const photo = join(shared, 'photos', 'astronaut.bmp');
  if (existsSync(photo)) {
    const astronaut = readBmp(readFileSync(photo));
    const fade = (x, y) => {
      const distance = Math.hypot(x / astronaut.width - 0.5, y / astronaut.height - 0.5);
      return Math.max(0, Math.min(255, Math.round(600 * (0.6 - distance))));
    };
    list.push({ name: 'faded.png', picture: withAlpha(astronaut, fade) });
  }
  for (const entry of list) {
    entry.path = join(folder, entry.name);
    writeFileSync(entry.path, png(entry.picture));
  }
  return list;
}

// One character a pixel: 0 where it is transparent, 1 where it is opaque.
function alphaMask(alpha) {
  return Array.from(alpha, (a) => (a === 0 ? '0' : '1')).join('');
}

async function canvasMask(page) {
  return page.$eval('#preview', (canvas) => {
    const rgba = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let mask = '';
    for (let i = 3; i < rgba.length; i += 4) mask += rgba[i] === 0 ? '0' : '1';
    return mask;
  });
}

// Pillow's view of a PNG's alpha, or null without Pillow.
function pngMask(path) {
  const script = 'import sys\nfrom PIL import Image\n'
    + 'a = Image.open(sys.argv[1]).convert("RGBA").getchannel("A")\n'
    + 'sys.stdout.write("".join("0" if v == 0 else "1" for v in a.getdata()))';
  const run = spawnSync('/usr/bin/python3', ['-c', script, path], { encoding: 'utf8', maxBuffer: 1 << 24 });
  return run.status === 0 ? run.stdout : null;
}

const TRANSPARENT_COMBINATIONS = [{}, { scale: '1' }, { dither: '1', scale: '2', interpolate: '0' },
  { gamma: '2.2', filter: '3', dither: '0' }];

async function checkTransparentPictures(page, folder) {
  for (const { name, path } of transparentPictures(folder)) {
    await page.setInputFiles('#file', path);
    await settle(page);
    await checkDecodedBy(page, name, false);
    for (const [index, combination] of TRANSPARENT_COMBINATIONS.entries()) {
      const label = `${name}, settings ${index} ${JSON.stringify(combination)}`;
      await setControls(page, { ...DEFAULTS, ...combination });
      const bytes = await downloaded(page, '#download-zv');
      const command = await page.inputValue('#command');
      if (!command.endsWith(` ${name},${name.replace('.png', '.zv')}`)) {
        fail(`${label}: the command line does not name the PNG: ${command}`);
      }
      if (!bytes.equals(zvpackOutput(folder, command))) fail(`${label}: the download differs from ${command}`);
      writeFileSync(join(folder, 'check.zv'), bytes);
      execFileSync(zvunpack, ['check.zv,check.bmp'], { cwd: folder });
      const { indices } = readBmp(readFileSync(join(folder, 'check.bmp')));
      const expected = alphaMask(indices);
      if (!expected.includes('0')) fail(`${label}: nothing is colour 0`);
      if (await canvasMask(page) !== expected) fail(`${label}: the preview's transparency is not colour 0's`);
      const download = join(folder, 'preview.png');
      writeFileSync(download, await downloaded(page, '#download-png'));
      const saved = pngMask(download);
      if (saved !== null && saved !== expected) fail(`${label}: the PNG download's transparency is not colour 0's`);
    }
  }
}

// The options the library takes are those the page's controls name.
async function checkEveryOptionHasAControl(page) {
  const { names, controls } = await page.evaluate(async () => {
    const worker = new Worker('worker.js');
    const reply = new Promise((done) => {
      worker.onmessage = (event) => {
        if (event.data.type === 'options') done(event.data.names);
      };
    });
    worker.postMessage({ id: 1, type: 'options' });
    const listed = await reply;
    worker.terminate();
    const named = [...document.querySelectorAll('[data-option]')].map((e) => e.dataset.option);
    return { names: listed, controls: [...new Set(named)] };
  });
  if ([...names].sort().join() !== [...controls].sort().join()) {
    fail(`the library's options ${names} against the page's controls ${controls}`);
  }
}

// A change made while the worker packs stops that pack, and what is shown is the pack of
// the new settings. The change comes the moment the page has sent the pack, from a wrapper
// of the page's own postMessage.
// Both ways of reading a picture: an opaque one decoded to a frame, which a new worker gets
// again, and one with alpha read through a canvas, whose pixels come back from the worker.
async function checkChangeStopsThePack(page, folder) {
  const opaque = madePicture(1200, 900);
  const pictures = [['large.png', opaque], ['large-alpha.png', withAlpha(opaque, (x) => (x < 50 ? 0 : 255))]];
  writeFileSync(join(folder, 'large.bmp'), bmp24(opaque));
  await page.evaluate(() => {
    const post = Worker.prototype.postMessage;
    window.changeDuringPack = { changed: true, armed: false };
    Worker.prototype.postMessage = function postAndChange(message, transfer) {
      const change = window.changeDuringPack;
      if (message.type === 'source') change.armed = message.width === 1200;
      post.call(this, message, transfer);
      if (message.type !== 'pack' || !change.armed || change.changed) return;
      change.changed = true;
      const dither = document.getElementById('dither');
      dither.value = '1';
      dither.dispatchEvent(new Event('input', { bubbles: true }));
    };
  });
  for (const [name, picture] of pictures) {
    writeFileSync(join(folder, name), png(picture));
    await setControls(page, { ...DEFAULTS, scale: '1' });
    const before = Number(await page.evaluate(() => document.body.dataset.cancelled || 0));
    await page.evaluate(() => {
      window.changeDuringPack.changed = false;
    });
    await page.setInputFiles('#file', join(folder, name));
    await page.waitForFunction(() => document.getElementById('command').value.includes('-dither 1'));
    await settle(page);
    const after = Number(await page.evaluate(() => document.body.dataset.cancelled || 0));
    if (after !== before + 1) fail(`${name}: a change during a pack stopped ${after - before} packs`);
    const command = await page.inputValue('#command');
    if (!(await downloaded(page, '#download-zv')).equals(zvpackOutput(folder, command))) {
      fail(`${name}: after a stopped pack the download differs from ${command}`);
    }
  }
}

// A change of noise on a large picture scaled to 480x320 packs the pre-processed picture the
// worker keeps: the status says so and gives the time waited, and the bytes are zvpack's.
async function checkCachedRepack(page, folder) {
  const picture = madePicture(2400, 1800);
  writeFileSync(join(folder, 'wide.png'), png(picture));
  writeFileSync(join(folder, 'wide.bmp'), bmp24(picture));
  await page.setInputFiles('#file', join(folder, 'wide.png'));
  await setControls(page, { ...DEFAULTS, scale: '2' });
  const first = await page.textContent('#status');
  for (const noise of ['20', '80']) {
    await setControls(page, { noise });
    const shown = await page.textContent('#status');
    const waited = await page.evaluate(() => document.body.dataset.waited);
    console.log(`2400x1800 -scale 2, noise ${noise}: ${shown}`);
    if (!shown.includes('pre-processed before')) fail(`noise ${noise}: pre-processed again: ${shown} (first ${first})`);
    if (!/^\d+$/.test(waited || '')) fail(`noise ${noise}: no time waited in the status`);
    const command = await page.inputValue('#command');
    if (!(await downloaded(page, '#download-zv')).equals(zvpackOutput(folder, command))) {
      fail(`the cached re-pack differs from ${command}`);
    }
  }
}

// Unscaled, the worker pre-processes only the top left part of a picture beyond the area
// that packing and filtering read; the bytes are those of the whole, read either way.
async function checkUnscaledPart(page, folder) {
  const tall = madePicture(700, 900);
  const pictures = [['tall.png', tall], ['tall-alpha.png', withAlpha(tall, (x, y) => ((x + y) % 97 < 20 ? 0 : 255))]];
  writeFileSync(join(folder, 'tall.bmp'), bmp24(tall));
  for (const [name, picture] of pictures) {
    writeFileSync(join(folder, name), png(picture));
    await page.setInputFiles('#file', join(folder, name));
    for (const combination of [{}, { filter: '4', centre: '3', gamma: '1.4', dither: '1' }]) {
      await setControls(page, { ...DEFAULTS, ...combination });
      const command = await page.inputValue('#command');
      if (!(await downloaded(page, '#download-zv')).equals(zvpackOutput(folder, command))) {
        fail(`${name}: the download differs from ${command}`);
      }
    }
  }
}

// A translucent picture is read through WebGL in tiles no larger than its textures: with the
// page's tiles made small for the test, a picture of every alpha spans several, with partial
// ones at the right and bottom edges, and packs into zvpack's bytes of the PNG.
const TEST_TILE = 64;
async function checkTiledTranslucent(chromium, url, folder) {
  const picture = withAlpha(madePicture(300, 200), (x, y) => (x * 7 + y * 13) % 256);
  const name = 'tiled.png';
  writeFileSync(join(folder, name), png(picture));
  const page = await chromium.newPage({ acceptDownloads: true });
  page.on('pageerror', (error) => fail(`page error with tiles of ${TEST_TILE}: ${error.message}`));
  await page.goto(`${url}?test-tile-size=${TEST_TILE}`);
  await settle(page);
  await page.setInputFiles('#file', join(folder, name));
  await settle(page);
  await checkDecodedBy(page, name, false);
  const tiles = Number(await page.evaluate(() => document.body.dataset.tiles));
  const expected = Math.ceil(300 / TEST_TILE) * Math.ceil(200 / TEST_TILE);
  if (tiles !== expected) fail(`${name}: read in ${tiles} tiles of ${TEST_TILE}, not ${expected}`);
  for (const combination of [{}, { scale: '1' }, { dither: '1', noise: '0', scale: '2', gamma: '1.4' }]) {
    await setControls(page, { ...DEFAULTS, ...combination });
    const command = await page.inputValue('#command');
    if (!(await downloaded(page, '#download-zv')).equals(zvpackOutput(folder, command))) {
      fail(`${name} in tiles of ${TEST_TILE}: the download differs from ${command}`);
    }
  }
  await page.close();
}

// Split, the pre-processed picture lies exactly under the preview, at any zoom.
async function checkSplitView(page) {
  await page.selectOption('#compare', 'split');
  for (const zoom of ['0', '2']) {
    await page.selectOption('#zoom', zoom);
    const boxes = await page.evaluate(() => ['preview', 'prepared'].map((id) => {
      const canvas = document.getElementById(id);
      const { left, top, width, height } = canvas.getBoundingClientRect();
      return { left, top, width, height, size: `${canvas.width}x${canvas.height}`, frame: canvas.closest('.frame').id };
    }));
    if (JSON.stringify(boxes[0]) !== JSON.stringify(boxes[1])) {
      fail(`split at zoom ${zoom}: the preview at ${JSON.stringify(boxes[0])}, the source at ${JSON.stringify(boxes[1])}`);
    }
  }
  await page.selectOption('#compare', 'side');
  await page.selectOption('#zoom', '0');
}

// At 390 px wide nothing scrolls sideways, and after a picture is opened the preview
// begins within the first screen.
async function checkNarrowLayout(chromium, url, folder, picture, file) {
  const page = await chromium.newPage({ viewport: { width: 390, height: 844 } });
  page.on('pageerror', (error) => fail(`page error at 390 px: ${error.message}`));
  await page.goto(url);
  await settle(page);
  await page.setInputFiles('#file', picture.path);
  await settle(page);
  const layout = await page.evaluate(() => ({
    scrollWidth: document.documentElement.scrollWidth,
    previewTop: document.getElementById('preview').getBoundingClientRect().top,
    height: window.innerHeight,
  }));
  if (layout.scrollWidth > 390) fail(`at 390 px the page is ${layout.scrollWidth} px wide`);
  if (layout.previewTop >= layout.height / 2) fail(`at 390 px the preview starts ${layout.previewTop} px down`);
  if (file) await page.screenshot({ path: file });
  await page.close();
}

// With the network gone the page loads again from its service worker, and packs.
async function checkOffline(chromium, url, folder, picture) {
  const context = await chromium.newContext();
  const page = await context.newPage();
  await page.goto(url);
  await settle(page);
  await page.evaluate(() => navigator.serviceWorker.ready);
  await page.reload();
  await settle(page);
  await context.setOffline(true);
  await page.reload();
  await settle(page);
  await page.setInputFiles('#file', picture.path);
  await settle(page);
  const command = await page.inputValue('#command');
  if (!command.startsWith('zvpack')) fail('offline, the page packed nothing');
  await context.close();
}

async function main() {
  const browser = findBrowser();
  if (!browser.playwright) {
    console.log(`skipped: ${browser.why}`);
    return SKIP;
  }
  const folder = mkdtempSync(join(tmpdir(), 'zv-web-'));
  const server = await serve(site);
  const chromium = await launch(browser);
  try {
    const page = await chromium.newPage({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
    page.on('pageerror', (error) => fail(`page error: ${error.message}`));
    page.on('console', (message) => {
      if (message.type() === 'error' && !EXPECTED_ERRORS.has(message.text())) {
        fail(`console error: ${message.text()}`);
      }
    });
    page.on('requestfailed', (request) => fail(`request failed: ${request.url()}`));
    page.on('response', (response) => {
      if (response.status() >= 400) fail(`HTTP ${response.status()} for ${response.url()}`);
    });
    await page.goto(server.url);
    await settle(page);
    const list = pictures(folder);
    for (const picture of list) await checkPicture(page, folder, picture);
    await checkOpenedScreen(page, folder, list[list.length - 1]);
    await checkDropAndPaste(page, folder, list[list.length - 1]);
    await checkPaletteFiles(page, folder, list[list.length - 1]);
    await checkAwkwardNames(page, folder, list[list.length - 1]);
    await checkTransparentPictures(page, folder);
    await checkEveryOptionHasAControl(page);
    await checkChangeStopsThePack(page, folder);
    await checkCachedRepack(page, folder);
    await checkUnscaledPart(page, folder);
    await checkTiledTranslucent(chromium, server.url, folder);
    await page.setInputFiles('#file', list[0].path);
    await setControls(page, { ...DEFAULTS, scale: '2' });
    await checkSplitView(page);
    await checkNarrowLayout(chromium, server.url, folder, list[0],
      screenshot && screenshot.replace(/\.png$/, '-390.png'));
    await checkOffline(chromium, server.url, folder, list[list.length - 1]);
    await page.setInputFiles('#file', list[0].path);
    await setControls(page, { ...DEFAULTS, scale: '2', 'view-palette': '0', zoom: '1' });
    await page.evaluate(() => {
      document.activeElement?.blur();
      window.scrollTo(0, 0);
    });
    if (screenshot) await page.screenshot({ path: screenshot });
    console.log(`${list.length} pictures x ${COMBINATIONS.length} settings compared with zvpack and zvunpack`);
  } finally {
    await chromium.close();
    await server.close();
    rmSync(folder, { recursive: true, force: true });
  }
  return failures.length === 0 ? 0 : 1;
}

main().then((code) => process.exit(failures.length ? 1 : code), (error) => {
  console.error(error);
  process.exit(1);
});
