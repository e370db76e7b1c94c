// The page's packing worker: it loads the library's WebAssembly module and answers the
// page's requests (take a picture, pack it, unpack a Zarvel file, read a palette file, give
// a palette, list the options) one at a time, so that packing never holds up the page.
// It keeps the picture and the picture pre-processed for one set of pre-processing
// settings, so that a change of a packing setting packs the pre-processed picture again
// and nothing else. While it packs it posts the progress; the page stops a pack by ending
// the worker.
'use strict';

importScripts('zarvel.js');

const PACKED_SIZE_MAX = 81920;
// The parser refuses larger palette files itself; one byte more is enough to tell.
const PALETTE_FILE_MAX = 64 * 1024 + 1;
const MESSAGE_MAX = 512;

let zarvel = null;
let packer = 0;

// A buffer in the module's memory that grows as pictures do.
function makeBuffer() {
  return { pointer: 0, size: 0 };
}

function reserve(buffer, size) {
  if (buffer.size < size) {
    if (buffer.pointer) zarvel._free(buffer.pointer);
    buffer.pointer = zarvel._malloc(size);
    buffer.size = buffer.pointer ? size : 0;
    if (!buffer.pointer) throw new Error('out of memory');
  }
  return buffer.pointer;
}

const buffers = {
  source: makeBuffer(), pixels: makeBuffer(), prepared: makeBuffer(), colours: makeBuffer(), packed: makeBuffer(),
  size: makeBuffer(), palette: makeBuffer(), text: makeBuffer(), name: makeBuffer(),
  message: makeBuffer(), option: makeBuffer(), value: makeBuffer(), rows: makeBuffer(),
};

function copyIn(buffer, bytes) {
  const pointer = reserve(buffer, Math.max(bytes.length, 1));
  zarvel.HEAPU8.set(bytes, pointer);
  return pointer;
}

function copyOut(pointer, length) {
  return zarvel.HEAPU8.slice(pointer, pointer + length);
}

function copyString(buffer, text) {
  const bytes = zarvel.lengthBytesUTF8(text) + 1;
  const pointer = reserve(buffer, bytes);
  zarvel.stringToUTF8(text, pointer, bytes);
  return pointer;
}

// The options' names as the library takes them.
function optionNames() {
  const names = [];
  for (let index = 0; zarvel._zarvel_option_name(index); ++index) {
    names.push(zarvel.UTF8ToString(zarvel._zarvel_option_name(index)));
  }
  return names;
}

// The library's settings from the page's [name, value] pairs and a palette file's text
// (or null for the built-in palette), given to use and then freed. A refused value, or
// palette file, throws its text.
function withSettings({ options, paletteText, paletteName }, use) {
  const settings = zarvel._zarvel_web_settings();
  if (!settings) throw new Error('out of memory');
  try {
    for (const [name, value] of options) {
      const code = zarvel._zarvel_settings_set(settings, copyString(buffers.option, name),
        copyString(buffers.value, value));
      if (code) throw new Error(`-${name} ${value}: refused with error ${code}`);
    }
    if (paletteText) {
      const text = copyIn(buffers.text, new Uint8Array(paletteText));
      const message = reserve(buffers.message, MESSAGE_MAX);
      if (zarvel._zarvel_settings_set_palette_text(settings, text, paletteText.byteLength,
        copyString(buffers.name, paletteName), message, MESSAGE_MAX)) {
        return { problem: zarvel.UTF8ToString(message) };
      }
    }
    return use(settings);
  } finally {
    zarvel._zarvel_settings_destroy(settings);
  }
}

function readSize() {
  const at = buffers.size.pointer >> 2;
  return [zarvel.HEAP32[at], zarvel.HEAP32[at + 1]];
}

function check(result, what) {
  if (result < 0) throw new Error(`${what} failed with error ${-result}`);
  return result;
}

// The colour numbers of a Zarvel file already in the module's memory.
function unpackAt(pointer, length) {
  const sizePointer = reserve(buffers.size, 8);
  const tiles = Math.ceil(length / 10240);
  const capacity = Math.max(240 * 160, 480 * 160 * Math.ceil(tiles / 2));
  const colours = reserve(buffers.colours, capacity);
  check(zarvel._zarvel_web_unpack(pointer, length, colours, capacity, sizePointer), 'unpacking');
  const [width, height] = readSize();
  return { width, height, colours: copyOut(colours, width * height) };
}

// The picture opened (RGBA rows in buffers.source) and the one made from it by the
// pre-processing settings of preparedKey (RGBA rows in buffers.prepared, with the alpha that
// packing sees). Packing the prepared picture with the pre-processing stages left at their
// defaults gives the bytes of packing the picture itself. A picture decoded as a frame has
// in buffers.source only the rows that pre-processing has read so far (rowsIn): scaled, a
// few hundred of the thousands a large picture has.
const cache = {
  width: 0, height: 0, rowsIn: null, preparedKey: null, preparedWidth: 0, preparedHeight: 0,
};

// The picture's size when it is a decoded frame, whose rows come with the packs that need
// them, or the picture as pixels, copied at once and given back to the page: the page keeps
// either for a worker started after this one.
function source({ framed, pixels, width, height }) {
  Object.assign(cache, { width: 0, height: 0, rowsIn: null, preparedKey: null });
  const started = performance.now();
  if (framed) {
    reserve(buffers.source, 4 * width * height);
    cache.rowsIn = new Uint8Array(height);
  } else {
    copyIn(buffers.source, new Uint8Array(pixels));
  }
  Object.assign(cache, { width, height });
  return { pixels, copied: performance.now() - started };
}

// The rows of the frame that pre-processing the source's first partHeight rows into
// preparedHeight rows reads and buffers.source lacks, copied in as RGBA, a run of rows at a
// time.
async function copyRows(frame, partHeight, preparedHeight) {
  const { width, height, rowsIn } = cache;
  if (!rowsIn) return;
  if (!frame) throw new Error('the rows of the picture did not come');
  const wanted = reserve(buffers.rows, height);
  zarvel.HEAPU8.fill(0, wanted, wanted + height);
  zarvel._zarvel_web_source_rows(partHeight, preparedHeight, wanted);
  const missing = zarvel.HEAPU8.slice(wanted, wanted + height).map((w, y) => w && !rowsIn[y]);
  const { x: left, y: top } = frame.visibleRect;
  const copies = [];
  for (let y = 0; y < height; ++y) {
    if (!missing[y]) continue;
    const first = y;
    while (y + 1 < height && missing[y + 1]) ++y;
    const at = buffers.source.pointer + 4 * width * first;
    const rect = { x: left, y: top + first, width, height: y + 1 - first };
    copies.push(frame.copyTo(zarvel.HEAPU8.subarray(at, at + 4 * width * rect.height),
      { rect, format: 'RGBA' }));
  }
  await Promise.all(copies);
  missing.forEach((m, y) => {
    if (m) rowsIn[y] = 1;
  });
}

// A pre-processed picture the page kept, for a worker started after a stopped one.
function prepared({ key, width, height, rgba }) {
  copyIn(buffers.prepared, new Uint8Array(rgba));
  Object.assign(cache, { preparedKey: key, preparedWidth: width, preparedHeight: height });
  return {};
}

// The size of the source's top left width x height pre-processed under settings.
function preparedSize(settings, width, height) {
  if (!cache.width) throw new Error('no picture to pack');
  check(zarvel._zarvel_web_prepare(buffers.source.pointer, width, height, 4 * cache.width,
    settings, 0, 0, reserve(buffers.size, 8)), 'pre-processing');
  return readSize();
}

// The part of the source that pre-processing under settings reads, [width, height, the
// height it is pre-processed to]: scaled, the whole picture; unscaled, a large picture's
// top left part that packing and filtering read, which packs into the bytes of the whole.
function sourcePart(settings) {
  const { width, height } = cache;
  const [preparedWidth, preparedHeight] = preparedSize(settings, width, height);
  if (preparedWidth !== width || preparedHeight !== height) return [width, height, preparedHeight];
  zarvel._zarvel_web_unscaled_part(width, height, reserve(buffers.size, 8));
  const [partWidth, partHeight] = readSize();
  return [partWidth, partHeight, partHeight];
}

// The pre-processed picture of the source under settings, kept as that of key.
function prepareSource(settings, key) {
  const [width, height] = sourcePart(settings);
  const [preparedWidth, preparedHeight] = preparedSize(settings, width, height);
  const bytes = 4 * preparedWidth * preparedHeight;
  cache.preparedKey = null;
  check(zarvel._zarvel_web_prepare(buffers.source.pointer, width, height, 4 * cache.width,
    settings, reserve(buffers.prepared, bytes), bytes, reserve(buffers.size, 8)), 'pre-processing');
  Object.assign(cache, { preparedKey: key, preparedWidth, preparedHeight });
}

// Packs the source with prepareOptions and packOptions, pre-processing it again only when
// its pre-processing settings (named by prepareKey) are not those of the kept picture; the
// pre-processed picture comes back only then. The times are those of each part.
async function pack(request) {
  const times = { copy: 0, prepare: 0, pack: 0 };
  let prepared = null;
  if (cache.preparedKey !== request.prepareKey) {
    const copying = performance.now();
    const [, partHeight, preparedHeight] = withSettings({ options: request.prepareOptions }, sourcePart);
    await copyRows(request.frame, partHeight, preparedHeight);
    times.copy = performance.now() - copying;
    const started = performance.now();
    withSettings({ options: request.prepareOptions }, (settings) => prepareSource(settings, request.prepareKey));
    times.prepare = performance.now() - started;
    const { preparedWidth: width, preparedHeight: height } = cache;
    prepared = { width, height, rgba: copyOut(buffers.prepared.pointer, 4 * width * height) };
  }
  return withSettings({ ...request, options: request.packOptions }, (settings) => {
    const started = performance.now();
    const { preparedWidth: width, preparedHeight: height } = cache;
    const output = reserve(buffers.packed, PACKED_SIZE_MAX);
    const length = check(zarvel._zarvel_web_pack(packer, buffers.prepared.pointer, width, height,
      settings, output, PACKED_SIZE_MAX), 'packing');
    times.pack = performance.now() - started;
    const margins = reserve(buffers.size, 8);
    zarvel._zarvel_web_placement(request.centre, width, height, margins);
    const [left, top] = readSize();
    return {
      packed: copyOut(output, length), screen: unpackAt(output, length), prepared, times,
      placement: { left, top, width, height },
    };
  });
}

function unpack({ data }) {
  const bytes = new Uint8Array(data);
  if (bytes.length === 0 || bytes.length % 10240 !== 0) {
    throw new Error('the file length is not a multiple of 10240 bytes');
  }
  return { screen: unpackAt(copyIn(buffers.packed, bytes), bytes.length) };
}

// The palette shown: the one the settings pack with, with the background rule.
function palette(request) {
  return withSettings(request, (settings) => {
    const pointer = reserve(buffers.palette, 48);
    check(-zarvel._zarvel_settings_palette_rgb(settings, request.background, pointer),
      'the palette');
    return { rgb: copyOut(pointer, 48) };
  });
}

// A palette file's fault as the programs report it, or nothing when the library takes it.
function paletteFile({ data, name }) {
  const text = data.slice(0, Math.min(data.byteLength, PALETTE_FILE_MAX));
  return withSettings({ options: [], paletteText: text, paletteName: name }, () => ({}));
}

// Packing time alone, for the benchmark: the best of several runs of the same call.
function time(request) {
  return withSettings(request, (settings) => {
    const { pixels, width, height, runs } = request;
    const pixelPointer = copyIn(buffers.pixels, new Uint8Array(pixels));
    const output = reserve(buffers.packed, PACKED_SIZE_MAX);
    const times = [];
    for (let run = 0; run < runs; ++run) {
      const started = performance.now();
      check(zarvel._zarvel_web_pack(packer, pixelPointer, width, height, settings, output,
        PACKED_SIZE_MAX), 'packing');
      times.push(performance.now() - started);
    }
    return { times };
  });
}

function options() {
  return { names: optionNames() };
}

const handlers = { source, prepared, pack, unpack, palette, paletteFile, time, options };

const ready = createZarvel().then((module) => {
  zarvel = module;
  const pointer = zarvel._malloc(4);
  check(-zarvel._zarvel_packer_create(pointer), 'creating the packer');
  packer = zarvel.HEAP32[pointer >> 2];
  zarvel._free(pointer);
  postMessage({ type: 'ready' });
}, (error) => {
  postMessage({ type: 'failed', message: `The WebAssembly module did not load: ${error}` });
});

// One request at a time, in the order they came: a frame's copy is awaited before the next.
let previous = ready;

async function handle(data) {
  const { id, type } = data;
  try {
    const reply = await handlers[type](data);
    const transfer = [];
    for (const part of [reply.packed, reply.screen?.colours, reply.prepared?.rgba]) {
      if (part) transfer.push(part.buffer);
    }
    if (reply.pixels) transfer.push(reply.pixels);
    postMessage({ id, type, ...reply }, transfer);
  } catch (error) {
    postMessage({ id, type, error: String(error.message || error) });
  } finally {
    // A frame is a handle on the page's, which keeps the picture.
    data.frame?.close();
  }
}

onmessage = (event) => {
  previous = previous.then(() => handle(event.data));
};
