// The page: reads the picture and the settings, asks the packing worker for the Zarvel
// bytes, and draws the preview from those bytes through the decoder, beside the picture
// after pre-processing (or over it, split). The downloads are those very bytes. Every
// control of a setting names zvpack's option in data-option; the worker gives the library
// each by that name.
'use strict';

// A change of a pre-processing setting waits this long for the next one (typing a number);
// a change of a packing setting packs the kept pre-processed picture at once.
const PREPARE_DELAY_MS = 150;
// The options that change the picture before it is packed: a change of one of them
// pre-processes the picture again.
const PREPARING = new Set(['gamma', 'brightness', 'grey', 'scale', 'interpolate', 'filter']);
const TILE_BYTES = 10240;
const OPAQUE_ALPHA = 128;
const GAMMA_PATTERN = /^[0-9]*\.?[0-9]+([eE][-+]?[0-9]+)?$/;

const element = (id) => document.getElementById(id);
const form = element('settings');
const status = element('status');
const previewCanvas = element('preview');
const preparedCanvas = element('prepared');

// ---- The worker ----

let worker = null;
const pending = new Map();
let nextRequest = 1;
let workerReady = false;
// The generation of the pack the worker is busy with, or 0, and whether that pack takes
// long (it pre-processes or refines); how many were stopped.
let packing = 0;
let packingLong = false;
let cancelledPacks = 0;
// The pre-processing settings of the picture the worker keeps, and whether it has the
// source picture.
let workerPrepared = null;
let workerHasSource = false;
// The source's pixels go to the worker without a copy and come back with its answer; a
// stop of a long pack waits for them, then packs again on the new worker.
let sourceAway = false;
let stopWhenBack = false;

// Requests that a restarted worker never answers end with this.
class Cancelled extends Error {}

function request(type, data, transfer = []) {
  const id = nextRequest++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    worker.postMessage({ id, type, ...data }, transfer);
  });
}

function startWorker() {
  worker = new Worker('worker.js');
  workerReady = false;
  workerPrepared = null;
  workerHasSource = false;
  worker.onmessage = answer;
  worker.onerror = (event) => showError(`The packing worker failed: ${event.message}`);
}

// A long pack that a change has made stale stops at once: the worker that runs it is ended
// and a new one started, rather than the new pack waiting behind it. A pack of the kept
// pre-processed picture ends sooner than a new worker would start.
function cancelPacking() {
  if (!packing || !packingLong) return;
  if (sourceAway) {
    stopWhenBack = true;
    return;
  }
  packing = 0;
  document.body.dataset.cancelled = String(++cancelledPacks);
  worker.terminate();
  for (const waiting of pending.values()) waiting.reject(new Cancelled());
  pending.clear();
  palettes.clear();
  startWorker();
}

let refinedPreviews = 0;

function answer(event) {
  const message = event.data;
  if (message.type === 'progress') {
    if (packing === generation) showStatus(`${source.name}: packing, ${message.percent}%`);
    return;
  }
  // The refinement's screen so far: the preview improves while the pack goes on.
  if (message.type === 'refined') {
    if (packing === generation) {
      screen = message.screen;
      document.body.dataset.refinedPreviews = String(++refinedPreviews);
      redraw();
    }
    return;
  }
  if (message.type === 'ready') {
    workerReady = true;
    showStatus('Ready: open a picture or a .zv file.');
    schedule();
    return;
  }
  if (message.type === 'failed') {
    showError(message.message);
    return;
  }
  const waiting = pending.get(message.id);
  if (!waiting) return;
  pending.delete(message.id);
  if (message.error) waiting.reject(new Error(message.error));
  else waiting.resolve(message);
}

// ---- What is shown ----

// source: { kind: 'picture', name, width, height, frame or pixels } or
// { kind: 'screen', name, bytes }
let source = null;
let packedBytes = null;
let screen = null;
let generation = 0;
const palettes = new Map();
// The palette file packed with and shown, { name, text, key }, or null for the built-in ones.
let paletteFile = null;
let paletteFiles = 0;

const problem = element('problem');

function showStatus(text) {
  status.textContent = text;
  problem.hidden = true;
  problem.textContent = '';
}

// A file the user gave that cannot be used is the user's to fix, not a fault of the page's.
// The message stands in the bar that stays at the top of the window, and is announced.
function showError(text, pageFault = true) {
  problem.textContent = text;
  problem.hidden = false;
  status.textContent = 'Stopped.';
  if (pageFault) console.error(text);
  document.body.dataset.state = 'error';
}

function baseName() {
  return (source?.name || 'picture').replace(/\.[^./]*$/, '') || 'picture';
}

function numberOf(id) {
  const input = element(id);
  if (input.type === 'checkbox') return input.checked ? 1 : 0;
  const value = parseInt(input.value, 10);
  return Number.isNaN(value) ? 0 : value;
}

// A control's value as zvpack's command line takes it, now or by default: a flag is 1 or 0,
// a gamma that is not a decimal number is 1.0. The library refuses anything else that is no
// value of its option, with the page's message.
function controlText(input, byDefault) {
  if (input.type === 'checkbox') return (byDefault ? input.defaultChecked : input.checked) ? '1' : '0';
  if (input.tagName === 'SELECT') {
    const chosen = byDefault ? [...input.options].find((o) => o.defaultSelected) : input.selectedOptions[0];
    return chosen ? chosen.value : '';
  }
  const text = (byDefault ? input.defaultValue : input.value).trim();
  if (input.dataset.option === 'gamma' && !GAMMA_PATTERN.test(text)) return '1.0';
  // An emptied number field counts as 0, as an empty field of -weight does.
  return input.type === 'number' && text === '' ? '0' : text;
}

// The settings as [option, value] pairs in the order of the form, each with its default;
// an option of several controls (the weights) joins their values with commas, and a palette
// file takes the place of the built-in palette's number.
function readSettings() {
  const options = new Map();
  for (const input of form.querySelectorAll('[data-option]')) {
    const name = input.dataset.option;
    if (name === 'palette' && paletteFile) continue;
    const entry = options.get(name) || { value: [], fallback: [], flag: input.type === 'checkbox' };
    entry.value.push(controlText(input, false));
    entry.fallback.push(controlText(input, true));
    options.set(name, entry);
  }
  return [...options].map(([name, { value, fallback, flag }]) => ({
    name, value: value.join(','), fallback: fallback.join(','), flag,
  }));
}

// What the worker takes: the pairs and the palette file.
function workerSettings(settings) {
  return {
    options: settings.map(({ name, value }) => [name, value]),
    paletteText: paletteFile?.text.slice(0), paletteName: paletteFile?.name,
  };
}

// A word for a POSIX shell, quoted when it holds anything but safe characters.
function shellWord(word) {
  return /^[A-Za-z0-9._,/+-]+$/.test(word) ? word : `'${word.replace(/'/g, `'\\''`)}'`;
}

// The file argument of the picture and its .zv, as zvpack reads it: the first comma ends
// the source, so commas in the name become "_", and a source that begins with "-" would be
// an option, so it gets "./". The picture is saved as a 24-bit bitmap, or as a PNG when it
// has transparent pixels.
function fileArgument() {
  const base = baseName().replace(/,/g, '_');
  const kind = source?.transparent ? 'png' : 'bmp';
  const picture = base.startsWith('-') ? `./${base}.${kind}` : `${base}.${kind}`;
  return shellWord(`${picture},${base}.zv`);
}

// A -palette value wholly a number is a built-in palette's number, so such a file's name
// gets "./".
function paletteWord(name) {
  return shellWord(/^\s*[+-]?[0-9]+$/.test(name) ? `./${name}` : name);
}

// The zvpack command line that packs the same pixels into the same bytes: the options that
// differ from their defaults, then the picture.
function commandLine(settings) {
  const words = ['zvpack'];
  if (paletteFile) words.push('-palette', paletteWord(paletteFile.name));
  for (const { name, value, fallback, flag } of settings) {
    if (value === fallback || (name === 'gamma' && Math.fround(parseFloat(value)) === 1)) continue;
    if (flag) words.push(`-${name}`);
    else words.push(`-${name}`, shellWord(value));
  }
  words.push(fileArgument());
  return words.join(' ');
}

// The browser decodes a JPEG with its own decoder, whose pixels can differ from those
// zvpack's decoder gives: the command line then packs the page's bytes only from the
// picture saved as a bitmap, not from the JPEG itself.
function showCommandNote() {
  const note = element('command-note');
  note.hidden = !source?.jpeg;
  note.textContent = source?.jpeg
    ? `${source.name} is a JPEG, which the browser decoded with its own decoder: zvpack run on the JPEG itself can give other bytes than the page; run on the bitmap named here it gives the same.`
    : '';
}

// The picture's type from its first bytes, whatever its name says: a JPEG begins with FF D8
// FF. A PNG tells its colour type at byte 25, 4 and 6 having alpha.
const SIGNATURES = [
  ['image/png', [0x89, 0x50, 0x4e, 0x47]], ['image/jpeg', [0xff, 0xd8, 0xff]],
  ['image/gif', [0x47, 0x49, 0x46, 0x38]], ['image/bmp', [0x42, 0x4d]],
];
async function pictureType(file) {
  const start = new Uint8Array(await file.slice(0, 26).arrayBuffer());
  const text = String.fromCharCode(...start);
  if (text.startsWith('RIFF') && text.slice(8, 12) === 'WEBP') return { type: 'image/webp' };
  const known = SIGNATURES.find(([, bytes]) => bytes.every((byte, i) => start[i] === byte));
  const type = known ? known[0] : '';
  return { type, alpha: type === 'image/png' && (start[25] & 4) !== 0 };
}

async function paletteFor(number, background) {
  const key = `${paletteFile ? paletteFile.key : number}:${background}`;
  if (!palettes.has(key)) {
    const asked = {
      options: [['palette', String(number)]], paletteText: paletteFile?.text.slice(0),
      paletteName: paletteFile?.name, background,
    };
    const rgb = request('palette', asked).then((r) => r.rgb);
    rgb.catch(() => palettes.delete(key));
    palettes.set(key, rgb);
  }
  return palettes.get(key);
}

function viewPalette() {
  return { number: numberOf('view-palette'), background: numberOf('background') };
}

// A zoom of "fit" fills the frame's width; both canvases are the size of the screen, so
// they zoom alike and stay aligned.
function zoomTo(canvas) {
  const zoom = numberOf('zoom');
  canvas.style.width = zoom ? `${canvas.width * zoom}px` : '';
  canvas.style.height = zoom ? `${canvas.height * zoom}px` : '';
}

// rgbaAt fills the four bytes of pixel i at j.
function drawRgba(canvas, width, height, rgbaAt) {
  canvas.width = width;
  canvas.height = height;
  const image = new ImageData(width, height);
  const pixels = image.data;
  for (let i = 0, j = 0; i < width * height; ++i, j += 4) rgbaAt(i, pixels, j);
  canvas.getContext('2d').putImageData(image, 0, 0);
  zoomTo(canvas);
}

function drawSwatches(rgb) {
  const swatches = element('swatches');
  swatches.replaceChildren();
  for (let colour = 0; colour < 16; ++colour) {
    const swatch = document.createElement('span');
    const [r, g, b] = rgb.slice(3 * colour, 3 * colour + 3);
    const hex = [r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('');
    swatch.style.background = `#${hex}`;
    swatch.style.color = r + g + b > 380 ? '#000' : '#fff';
    swatch.textContent = String(colour);
    swatch.title = `colour ${colour}: #${hex}`;
    swatches.append(swatch);
  }
}

async function drawScreen() {
  const { number, background } = viewPalette();
  const rgb = await paletteFor(number, background);
  drawSwatches(rgb);
  if (!screen) return;
  // Colour 0 is the transparent colour: the checkerboard behind the canvas shows through,
  // and the PNG download keeps it transparent.
  const colours = screen.colours;
  drawRgba(previewCanvas, screen.width, screen.height, (i, pixels, j) => {
    const at = 3 * colours[i];
    pixels[j] = rgb[at];
    pixels[j + 1] = rgb[at + 1];
    pixels[j + 2] = rgb[at + 2];
    pixels[j + 3] = colours[i] === 0 ? 0 : 255;
  });
}

// drawScreen where nothing waits for it: a palette request that a stopped pack's worker
// took with it is no fault.
function redraw() {
  drawScreen().catch((error) => {
    if (!(error instanceof Cancelled)) showError(error.message);
  });
}

// The pre-processed picture where the packer placed it on the screen, on a canvas of the
// screen's size: pixel for pixel under the preview. The pixels that become colour 0 show
// as transparent here too.
function drawPrepared(prepared, placement) {
  const { rgba, width } = prepared;
  const { left, top } = placement;
  drawRgba(preparedCanvas, screen.width, screen.height, (i, pixels, j) => {
    const x = (i % screen.width) - left;
    const y = Math.floor(i / screen.width) - top;
    if (x < 0 || y < 0 || x >= width || y >= prepared.height) return;
    const at = 4 * (y * width + x);
    pixels.set(rgba.subarray(at, at + 3), j);
    pixels[j + 3] = rgba[at + 3] < OPAQUE_ALPHA ? 0 : 255;
  });
}

function setPictureMode(picture) {
  for (const fieldset of form.querySelectorAll('fieldset')) {
    if (fieldset.querySelector('#view-palette') || fieldset.id === 'palette-files') continue;
    fieldset.disabled = !picture;
  }
  element('prepared-figure').hidden = !picture;
}

function finished(text) {
  showStatus(text);
  if (timer) return;
  element('download-zv').disabled = !packedBytes;
  element('download-png').disabled = !screen;
  document.body.dataset.state = 'ready';
  document.body.dataset.shown = String(generation);
}

// ---- Packing ----

// The settings split into those of pre-processing, named together by a key, and those of
// packing.
function splitSettings(settings) {
  const prepareOptions = [];
  const packOptions = [];
  for (const { name, value } of settings) {
    (PREPARING.has(name) ? prepareOptions : packOptions).push([name, value]);
  }
  return { prepareOptions, packOptions, prepareKey: JSON.stringify(prepareOptions) };
}

// The pre-processed picture the page drew last, with its key: the worker started after a
// stopped one packs it again without pre-processing.
let shownPrepared = null;

// When the user's change came, how long the picture took to decode and the worker to copy
// it into its memory.
let changedAt = 0;
let decodeMilliseconds = 0;
let copyMilliseconds = 0;

function milliseconds(value) {
  return `${Math.round(value)} ms`;
}

// The time the user waited, from the change to the drawn preview, and its parts.
function timingText(times, drawMilliseconds) {
  const waited = performance.now() - changedAt;
  document.body.dataset.waited = String(Math.round(waited));
  const parts = [];
  if (decodeMilliseconds) parts.push(`decoding ${milliseconds(decodeMilliseconds)}`);
  const copied = copyMilliseconds + (times.copy || 0);
  if (copied >= 0.5) parts.push(`copying ${milliseconds(copied)}`);
  parts.push(times.prepare ? `pre-processing ${milliseconds(times.prepare)}` : 'pre-processed before');
  parts.push(`packing ${milliseconds(times.pack)}`, `drawing ${milliseconds(drawMilliseconds)}`);
  decodeMilliseconds = 0;
  copyMilliseconds = 0;
  return `shown ${milliseconds(waited)} after the change (${parts.join(', ')})`;
}

// Of a decoded frame the worker learns the size here; each pack takes a handle on the
// frame, from which the worker copies the rows it lacks when it pre-processes. Pixels read from a
// canvas go without a copy and come back.
function sendSource() {
  const sent = source;
  if (sent.frame) {
    request('source', { framed: true, width: sent.width, height: sent.height }).catch(() => {});
    return;
  }
  const { buffer } = sent.pixels;
  sourceAway = true;
  const back = (pixels) => {
    if (pixels) sent.pixels = new Uint8ClampedArray(pixels);
    sourceAway = false;
    if (!stopWhenBack) return;
    stopWhenBack = false;
    const stopping = packing && packingLong;
    cancelPacking();
    if (stopping && !timer) repack();
  };
  request('source', { pixels: buffer, width: sent.width, height: sent.height }, [buffer])
    .then((reply) => {
      copyMilliseconds = reply.copied;
      back(reply.pixels);
    }, () => back(null));
}

// A new worker's pictures: the source, and the pre-processed picture the page holds when
// it is the one of prepareKey. A stopped worker's requests end with it.
function giveWorkerPicture(prepareKey) {
  const ignore = () => {};
  if (!workerHasSource) {
    sendSource();
    workerHasSource = true;
  }
  if (workerPrepared !== prepareKey && shownPrepared?.key === prepareKey) {
    const { width, height, rgba } = shownPrepared;
    const copy = rgba.slice().buffer;
    request('prepared', { key: prepareKey, width, height, rgba: copy }, [copy]).catch(ignore);
    workerPrepared = prepareKey;
  }
}

async function packPicture(current) {
  const settings = readSettings();
  const split = splitSettings(settings);
  giveWorkerPicture(split.prepareKey);
  packing = current;
  packingLong = workerPrepared !== split.prepareKey || numberOf('refine') > 0;
  // The worker decides whether it pre-processes; the frame comes along for that.
  const packed = source;
  const reply = await request('pack', {
    ...split, ...workerSettings(settings), centre: numberOf('centre'), frame: packed.frame,
  });
  packing = 0;
  // A picture opened meanwhile has gone to the worker after this pack's.
  if (source === packed) workerPrepared = split.prepareKey;
  if (current !== generation) return;
  const drawStarted = performance.now();
  packedBytes = reply.packed;
  screen = reply.screen;
  element('command').value = commandLine(settings);
  showCommandNote();
  if (reply.prepared) shownPrepared = { ...reply.prepared, key: split.prepareKey };
  if (shownPrepared) drawPrepared(shownPrepared, reply.placement);
  await drawScreen();
  const timing = timingText(reply.times, performance.now() - drawStarted);
  finished(`${source.name} ${source.width}x${source.height}: ${packedBytes.length} bytes, ${timing}`);
}

async function repack() {
  timer = 0;
  const current = ++generation;
  // A worker that is starting schedules the pack once it is ready.
  if (!workerReady) return;
  if (!source) {
    finished('Ready: open a picture or a .zv file.');
    return;
  }
  document.body.dataset.state = 'busy';
  try {
    if (source.kind === 'screen') {
      element('command').value = '';
      showCommandNote();
      packedBytes = source.bytes;
      const reply = await request('unpack', { data: source.bytes.slice().buffer });
      if (current !== generation) return;
      screen = reply.screen;
      await drawScreen();
      finished(`${source.name}: ${screen.width}x${screen.height}, ${source.bytes.length / TILE_BYTES} tiles`);
      return;
    }
    await packPicture(current);
  } catch (error) {
    if (packing === current) packing = 0;
    if (current === generation && !(error instanceof Cancelled)) {
      showError(`${source.name}: ${error.message}`);
    }
  }
}

let timer = 0;
function schedule(delay = PREPARE_DELAY_MS) {
  changedAt = performance.now();
  cancelPacking();
  clearTimeout(timer);
  document.body.dataset.state = 'busy';
  timer = setTimeout(repack, delay);
}

// ---- Opening files ----

// WebGL reads a picture in square tiles of this many pixels a side at most (fewer where its
// textures are smaller); docs/browser.md has the times that chose it. The browser test
// lowers it with the page's query parameter test-tile-size, so that a small picture spans
// several tiles.
const TILE_PIXELS = 1024;
const TEST_TILE_PIXELS = Number(new URLSearchParams(location.search).get('test-tile-size')) || 0;

// The bitmap's pixels as the file holds them, read through WebGL 2, whose textures keep
// colours apart from their alpha: each tile of the bitmap uploaded as a texture of its own
// and read back into its place in the picture, with the number of tiles. Null where WebGL 2
// is missing or fails.
function unpremultipliedPixels(bitmap) {
  const gl = document.createElement('canvas').getContext('webgl2', { premultipliedAlpha: false });
  if (!gl) return null;
  const { width, height } = bitmap;
  const tile = Math.min(TEST_TILE_PIXELS || TILE_PIXELS, gl.getParameter(gl.MAX_TEXTURE_SIZE));
  const pixels = new Uint8ClampedArray(4 * width * height);
  gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
  gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
  gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
  gl.pixelStorei(gl.PACK_ROW_LENGTH, width);
  gl.bindFramebuffer(gl.FRAMEBUFFER, gl.createFramebuffer());
  let tiles = 0;
  let read = true;
  for (let top = 0; top < height && read; top += tile) {
    for (let left = 0; left < width && read; left += tile) {
      read = readTile(gl, bitmap, pixels, { left, top, width: Math.min(tile, width - left),
        height: Math.min(tile, height - top) });
      ++tiles;
    }
  }
  read = read && gl.getError() === gl.NO_ERROR;
  gl.getExtension('WEBGL_lose_context')?.loseContext();
  return read ? { pixels, tiles } : null;
}

// The rect of the bitmap as the bound texture, read back into its place in pixels (rows of
// PACK_ROW_LENGTH pixels).
function readTile(gl, bitmap, pixels, rect) {
  gl.pixelStorei(gl.UNPACK_SKIP_PIXELS, rect.left);
  gl.pixelStorei(gl.UNPACK_SKIP_ROWS, rect.top);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, rect.width, rect.height, 0, gl.RGBA, gl.UNSIGNED_BYTE,
    bitmap);
  gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D,
    gl.getParameter(gl.TEXTURE_BINDING_2D), 0);
  if (gl.checkFramebufferStatus(gl.FRAMEBUFFER) !== gl.FRAMEBUFFER_COMPLETE) return false;
  gl.readPixels(0, 0, rect.width, rect.height, gl.RGBA, gl.UNSIGNED_BYTE, pixels,
    4 * (rect.top * bitmap.width + rect.left));
  return true;
}

// Frames of ImageDecoder's formats without alpha; one with alpha holds its colours
// premultiplied, a step off for translucent pixels.
const OPAQUE_FORMATS = new Set(['BGRX', 'RGBX']);

// Whether VideoFrame.copyTo gives RGBA rows, as a frame of one pixel shows: where it does
// not, it would copy the frame's own order of bytes.
let framesGiveRgba = null;
function copiesRgba() {
  framesGiveRgba ||= (async () => {
    const frame = new VideoFrame(new Uint8Array([1, 2, 3, 255]),
      { format: 'BGRX', codedWidth: 1, codedHeight: 1, timestamp: 0 });
    const rgba = new Uint8Array(4);
    await frame.copyTo(rgba, { format: 'RGBA' });
    frame.close();
    return rgba.join() === '3,2,1,255';
  })().catch(() => false);
  return framesGiveRgba;
}

// An opaque picture decoded by ImageDecoder, as a frame that the worker copies into its
// memory as RGBA rows: no canvas touches it and nothing else copies it. Null where that
// cannot give the file's own pixels: no ImageDecoder, a type it lacks, a picture with
// alpha, or one that the decoder would turn (it leaves the turn to whoever draws it).
async function decodeFrame(file, { type, alpha }) {
  if (!type || alpha || typeof ImageDecoder === 'undefined' || !(await copiesRgba())) return null;
  try {
    if (!(await ImageDecoder.isTypeSupported(type))) return null;
    const decoder = new ImageDecoder({
      data: file.stream(), type, premultiplyAlpha: 'none', colorSpaceConversion: 'none',
    });
    const { image } = await decoder.decode();
    decoder.close();
    if (OPAQUE_FORMATS.has(image.format) && image.rotation === 0 && image.flip === false) {
      const { width, height } = image.visibleRect;
      return { width, height, frame: image, transparent: false };
    }
    image.close();
  } catch {
    // The canvas reads it next.
  }
  return null;
}

function hasTransparency(pixels) {
  for (let i = 3; i < pixels.length; i += 4) {
    if (pixels[i] < 255) return true;
  }
  return false;
}

// The picture's RGBA pixels. A 2D canvas keeps its pixels premultiplied, which changes the
// colours of translucent pixels by a step or so; those pictures are read through WebGL, so
// that they pack as zvpack packs the file at any size: a PNG with an alpha channel at once,
// any other picture once the canvas shows translucent pixels in it.
async function decodePicture(blob, { alpha }) {
  const bitmap = await createImageBitmap(blob, {
    premultiplyAlpha: 'none', colorSpaceConversion: 'none',
  });
  const { width, height } = bitmap;
  try {
    const exact = alpha ? unpremultipliedPixels(bitmap) : null;
    if (exact) return { width, height, ...exact, transparent: hasTransparency(exact.pixels) };
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(bitmap, 0, 0);
    const image = context.getImageData(0, 0, width, height);
    let transparent = false;
    let translucent = false;
    for (let i = 3; i < image.data.length && !translucent; i += 4) {
      transparent = transparent || image.data[i] < 255;
      translucent = image.data[i] > 0 && image.data[i] < 255;
    }
    const read = (translucent && unpremultipliedPixels(bitmap)) || { pixels: image.data, tiles: 0 };
    return { width, height, ...read, transparent };
  } finally {
    bitmap.close();
  }
}

// The page holds the frame of the picture it shows, for a worker started after a stopped one.
function useSource(next) {
  source?.frame?.close();
  source = next;
}

async function openFile(file) {
  const name = file.name || 'pasted';
  const opened = performance.now();
  document.body.dataset.state = 'busy';
  try {
    if (/\.zv$/i.test(name)) {
      await openScreen(file, name);
      return;
    }
    const kind = await pictureType(file);
    let picture;
    try {
      picture = (await decodeFrame(file, kind)) || (await decodePicture(file, kind));
    } catch (error) {
      if (file.size > 0 && file.size % TILE_BYTES === 0) {
        await openScreen(file, name);
        return;
      }
      throw new Error('the browser cannot decode this picture');
    }
    useSource({ kind: 'picture', name, jpeg: kind.type === 'image/jpeg', ...picture });
    // The browser test reads how the picture was read: a frame, WebGL tiles or the canvas.
    document.body.dataset.decoded = picture.frame ? 'frame' : (picture.tiles ? 'webgl' : 'canvas');
    document.body.dataset.tiles = picture.tiles || 0;
    workerHasSource = false;
    workerPrepared = null;
    shownPrepared = null;
    setPictureMode(true);
    schedule(0);
    changedAt = opened;
    decodeMilliseconds = performance.now() - opened;
  } catch (error) {
    showError(`${name}: ${error.message}`);
  }
}

async function openScreen(file, name) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (bytes.length === 0 || bytes.length % TILE_BYTES !== 0) {
    throw new Error('Filelength is invalid');
  }
  useSource({ kind: 'screen', name, bytes });
  setPictureMode(false);
  schedule();
}

element('file').addEventListener('change', (event) => {
  const file = event.target.files[0];
  if (file) openFile(file);
});

const drop = element('drop');
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  drop.classList.add('over');
});
document.addEventListener('dragleave', () => drop.classList.remove('over'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  const file = event.dataTransfer.files[0];
  if (file) openFile(file);
});
document.addEventListener('paste', (event) => {
  const file = [...event.clipboardData.files][0];
  if (file) {
    event.preventDefault();
    openFile(file);
  }
});
drop.addEventListener('keydown', (event) => {
  if (event.key === 'Enter' || event.key === ' ') {
    event.preventDefault();
    element('file').click();
  }
});

// ---- Palette files ----

// The built-in palette selections give way to a loaded file, and come back with the button.
function usePaletteFile(loaded) {
  paletteFile = loaded;
  element('palette').disabled = !!loaded;
  element('view-palette').disabled = !!loaded;
  element('palette-builtin').disabled = !loaded;
  element('palette-file-shown').textContent = loaded
    ? `in use: ${loaded.name}` : 'none: the built-in palettes are used';
  if (!loaded) element('palette-file').value = '';
  schedule();
}

async function openPaletteFile(file) {
  document.body.dataset.state = 'busy';
  try {
    const text = await file.arrayBuffer();
    const reply = await request('paletteFile', { data: text.slice(0), name: file.name });
    if (reply.problem) {
      element('palette-file').value = '';
      showError(reply.problem, false);
      return;
    }
    usePaletteFile({ name: file.name, text, key: `file ${++paletteFiles}` });
  } catch (error) {
    showError(`${file.name}: ${error.message}`);
  }
}

element('palette-file').addEventListener('change', (event) => {
  const file = event.target.files[0];
  if (file) openPaletteFile(file);
});
element('palette-builtin').addEventListener('click', () => usePaletteFile(null));

// ---- Controls ----

const VIEW_ONLY = new Set(['view-palette', 'background']);

// ---- Comparing ----

// Side by side, the two frames scroll together; split, the pre-processed picture lies
// under the preview, which shows right of the split.
function showComparison() {
  const split = element('compare').value === 'split';
  const layers = element(split ? 'preview-frame' : 'prepared-frame').querySelector('.layers');
  if (preparedCanvas.parentElement !== layers) layers.prepend(preparedCanvas);
  element('stage').classList.toggle('split', split);
  document.body.dataset.compare = split ? 'split' : 'side';
  previewCanvas.style.clipPath = split ? `inset(0 0 0 ${element('split').value}%)` : '';
}

element('compare').addEventListener('input', showComparison);
element('split').addEventListener('input', showComparison);
// Split, a press or a drag on the picture moves the split there.
previewCanvas.addEventListener('pointerdown', (event) => {
  if (document.body.dataset.compare !== 'split') return;
  const moveSplit = (moved) => {
    const { left, width } = previewCanvas.getBoundingClientRect();
    element('split').value = String(Math.round((100 * (moved.clientX - left)) / width));
    showComparison();
  };
  moveSplit(event);
  previewCanvas.setPointerCapture(event.pointerId);
  previewCanvas.onpointermove = moveSplit;
  previewCanvas.onpointerup = () => {
    previewCanvas.onpointermove = null;
  };
});
element('zoom').addEventListener('input', () => {
  zoomTo(previewCanvas);
  zoomTo(preparedCanvas);
});

function followScrolling(from, to) {
  from.addEventListener('scroll', () => {
    if (to.scrollLeft !== from.scrollLeft) to.scrollLeft = from.scrollLeft;
    if (to.scrollTop !== from.scrollTop) to.scrollTop = from.scrollTop;
  });
}
followScrolling(element('preview-frame'), element('prepared-frame'));
followScrolling(element('prepared-frame'), element('preview-frame'));

form.addEventListener('input', (event) => {
  const id = event.target.id;
  if (id === 'palette-file') return;
  if (id === 'palette' && source?.kind !== 'screen') element('view-palette').value = event.target.value;
  if (VIEW_ONLY.has(id)) {
    redraw();
    return;
  }
  schedule(PREPARING.has(event.target.dataset.option) ? PREPARE_DELAY_MS : 0);
});
form.addEventListener('submit', (event) => event.preventDefault());

function download(name, blob) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

element('download-zv').addEventListener('click', () => {
  if (packedBytes) download(`${baseName()}.zv`, new Blob([packedBytes]));
});
element('download-png').addEventListener('click', () => {
  previewCanvas.toBlob((blob) => download(`${baseName()}.png`, blob), 'image/png');
});
element('copy-command').addEventListener('click', async () => {
  const command = element('command');
  try {
    await navigator.clipboard.writeText(command.value);
    showStatus('The command line is on the clipboard.');
  } catch {
    command.select();
    showStatus('Press Ctrl+C to copy the selected command line.');
  }
});

// Once loaded, the page works offline: its files are kept by a service worker. Where
// there is none (a page not served from https or the loopback address) it works online.
if ('serviceWorker' in navigator) navigator.serviceWorker.register('offline.js').catch(() => {});

startWorker();
// The palettes shown are the palettes packed with.
element('view-palette').append(...[...element('palette').options].map((o) => o.cloneNode(true)));
setPictureMode(true);
showComparison();
redraw();
