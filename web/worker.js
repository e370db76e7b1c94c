// The page's packing worker: it loads the library's WebAssembly module and answers the
// page's requests (pack a picture, unpack a Zarvel file, read a palette file, give a
// palette) one at a time, so
// that packing never holds up the page.
'use strict';

importScripts('zarvel.js');

const SETTING_COUNT = 13;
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
  pixels: makeBuffer(), prepared: makeBuffer(), colours: makeBuffer(), packed: makeBuffer(),
  values: makeBuffer(), gamma: makeBuffer(), size: makeBuffer(), palette: makeBuffer(),
  table: makeBuffer(), text: makeBuffer(), name: makeBuffer(), message: makeBuffer(),
};

function copyIn(buffer, bytes) {
  const pointer = reserve(buffer, Math.max(bytes.length, 1));
  zarvel.HEAPU8.set(bytes, pointer);
  return pointer;
}

function copyOut(pointer, length) {
  return zarvel.HEAPU8.slice(pointer, pointer + length);
}

function writeSettings(values, gamma) {
  const valuesPointer = reserve(buffers.values, 4 * SETTING_COUNT);
  zarvel.HEAP32.set(Int32Array.from(values), valuesPointer >> 2);
  const gammaBytes = zarvel.lengthBytesUTF8(gamma) + 1;
  const gammaPointer = reserve(buffers.gamma, gammaBytes);
  zarvel.stringToUTF8(gamma, gammaPointer, gammaBytes);
  return [valuesPointer, gammaPointer];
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

// A palette file's 16 colours in the module's memory, or 0 for the built-in palette.
function tableAt(table) {
  return table ? copyIn(buffers.table, table) : 0;
}

function pack({ pixels, width, height, values, gamma, table }) {
  const started = performance.now();
  const pixelPointer = copyIn(buffers.pixels, new Uint8Array(pixels));
  const [valuesPointer, gammaPointer] = writeSettings(values, gamma);
  const tablePointer = tableAt(table);
  const output = reserve(buffers.packed, PACKED_SIZE_MAX);
  const length = check(zarvel._zarvel_web_pack(packer, pixelPointer, width, height,
    valuesPointer, gammaPointer, tablePointer, output, PACKED_SIZE_MAX), 'packing');
  const packMilliseconds = performance.now() - started;
  const packed = copyOut(output, length);
  const screen = unpackAt(output, length);
  const sizePointer = reserve(buffers.size, 8);
  check(zarvel._zarvel_web_prepare(pixelPointer, width, height, valuesPointer, gammaPointer,
    0, 0, sizePointer), 'pre-processing');
  const [preparedWidth, preparedHeight] = readSize();
  const preparedBytes = 3 * preparedWidth * preparedHeight;
  const prepared = reserve(buffers.prepared, preparedBytes);
  check(zarvel._zarvel_web_prepare(pixelPointer, width, height, valuesPointer, gammaPointer,
    prepared, preparedBytes, sizePointer), 'pre-processing');
  return {
    packed, screen, packMilliseconds,
    prepared: { width: preparedWidth, height: preparedHeight, rgb: copyOut(prepared, preparedBytes) },
  };
}

function unpack({ data }) {
  const bytes = new Uint8Array(data);
  if (bytes.length === 0 || bytes.length % 10240 !== 0) {
    throw new Error('the file length is not a multiple of 10240 bytes');
  }
  return { screen: unpackAt(copyIn(buffers.packed, bytes), bytes.length) };
}

// The palette shown: a built-in one, or a palette file's table, with the background rule.
function palette({ palette: number, background, table }) {
  const pointer = reserve(buffers.palette, 48);
  if (table) zarvel._zarvel_web_shown_palette(tableAt(table), background, pointer);
  else check(-zarvel._zarvel_palette_rgb(number, background, pointer), 'the palette');
  return { rgb: copyOut(pointer, 48) };
}

// A palette file's table, or its fault as the programs report it.
function paletteFile({ data, name }) {
  const bytes = new Uint8Array(data, 0, Math.min(data.byteLength, PALETTE_FILE_MAX));
  const textPointer = copyIn(buffers.text, bytes);
  const nameBytes = zarvel.lengthBytesUTF8(name) + 1;
  const namePointer = reserve(buffers.name, nameBytes);
  zarvel.stringToUTF8(name, namePointer, nameBytes);
  const tablePointer = reserve(buffers.table, 48);
  const message = reserve(buffers.message, MESSAGE_MAX);
  if (zarvel._zarvel_web_palette_file(textPointer, bytes.length, namePointer, tablePointer,
    message, MESSAGE_MAX) !== 0) {
    return { problem: zarvel.UTF8ToString(message) };
  }
  return { table: copyOut(tablePointer, 48) };
}

// Packing time alone, for the benchmark: the best of several runs of the same call.
function time({ pixels, width, height, values, gamma, runs }) {
  const pixelPointer = copyIn(buffers.pixels, new Uint8Array(pixels));
  const [valuesPointer, gammaPointer] = writeSettings(values, gamma);
  const output = reserve(buffers.packed, PACKED_SIZE_MAX);
  const times = [];
  for (let run = 0; run < runs; ++run) {
    const started = performance.now();
    check(zarvel._zarvel_web_pack(packer, pixelPointer, width, height, valuesPointer,
      gammaPointer, 0, output, PACKED_SIZE_MAX), 'packing');
    times.push(performance.now() - started);
  }
  return { times };
}

const handlers = { pack, unpack, palette, paletteFile, time };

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

onmessage = async (event) => {
  const { id, type } = event.data;
  await ready;
  try {
    const reply = handlers[type](event.data);
    const transfer = [];
    for (const part of [reply.packed, reply.screen?.colours, reply.prepared?.rgb]) {
      if (part) transfer.push(part.buffer);
    }
    postMessage({ id, type, ...reply }, transfer);
  } catch (error) {
    postMessage({ id, type, error: String(error.message || error) });
  }
};
