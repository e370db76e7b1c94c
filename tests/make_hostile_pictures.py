#!/usr/bin/env python3
"""Writes small hostile pictures whose declared content costs far more than the file holds.

    make_hostile_pictures.py FOLDER [full]

Each file is made from its bytes, or with jpegtran and cjpeg (libjpeg-turbo-progs) from
hand-made sources, so nothing large is committed. Without "full" the pictures are sized so
that the cost tests stay short; with it they have the sizes of the measurements in
docs/robustness.md.
"""

import os
import struct
import subprocess
import sys
import threading
import zlib


# ---- JPEG ----

class BitWriter:
    """Entropy-coded bits with the 0xFF byte stuffing of JPEG."""

    def __init__(self):
        self.out = bytearray()
        self.bits = 0
        self.count = 0

    def put(self, value, length):
        for i in range(length - 1, -1, -1):
            self.bits = (self.bits << 1) | ((value >> i) & 1)
            self.count += 1
            if self.count == 8:
                self.out.append(self.bits)
                if self.bits == 0xFF:
                    self.out.append(0)
                self.bits = 0
                self.count = 0

    def finish(self):
        while self.count != 0:
            self.put(1, 1)
        return bytes(self.out)


def segment(marker, payload):
    return bytes([0xFF, marker]) + struct.pack('>H', len(payload) + 2) + payload


def one_symbol_table(table_class, symbol):
    # One code of one bit.
    return segment(0xC4, bytes([table_class << 4]) + bytes([1] + [0] * 15) + bytes([symbol]))


def progressive_grey_jpeg(width, height, repeats):
    """A flat grey progressive JPEG: its DC scan, then its AC scan 1 + repeats times."""
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    header = b'\xff\xd8' + segment(0xDB, bytes([0]) + bytes([1] * 64))
    header += segment(0xC2, struct.pack('>BHHB', 8, height, width, 1) + bytes([1, 0x11, 0]))
    header += one_symbol_table(0, 0) + one_symbol_table(1, 0xE0)
    dc = segment(0xDA, bytes([1, 1, 0x00, 0, 0, 0]))
    bits = BitWriter()
    for _ in range(blocks):
        bits.put(0, 1)
    dc += bits.finish()
    # End-of-band runs of 2^14 + 14 bits, 32767 blocks at most each.
    ac = segment(0xDA, bytes([1, 1, 0x00, 1, 63, 0]))
    bits = BitWriter()
    left = blocks
    while left > 0:
        run = min(left, 32767)
        if run < 16384:
            # EOBRUN symbols are one code here; a short last run is a full one cut by the end
            # of the picture, which the decoder takes as is.
            run = 16384
        bits.put(0, 1)
        bits.put(run - 16384, 14)
        left -= run
    ac += bits.finish()
    return header + dc + ac * (1 + repeats) + b'\xff\xd9'


def scans_of(data):
    """Offsets of the start-of-scan markers of a JPEG."""
    found = []
    at = 2
    while at + 4 <= len(data):
        if data[at] != 0xFF:
            raise ValueError('not at a marker')
        marker = data[at + 1]
        length = struct.unpack('>H', data[at + 2:at + 4])[0]
        if marker == 0xDA:
            found.append(at)
            at += 2 + length
            while not (data[at] == 0xFF and data[at + 1] not in (0, *range(0xD0, 0xD8))):
                at += 1
            continue
        if marker == 0xD9:
            break
        at += 2 + length
    return found


def repeat_last_scan(data, repeats):
    last = scans_of(data)[-1]
    end = data.rindex(b'\xff\xd9')
    return data[:end] + data[last:end] * repeats + data[end:]


def with_orientation(data, orientation):
    tiff = b'MM\x00\x2a' + struct.pack('>I', 8) + struct.pack('>H', 1)
    tiff += struct.pack('>HHII', 0x0112, 3, 1, orientation << 16) + struct.pack('>I', 0)
    return data[:2] + segment(0xE1, b'Exif\x00\x00' + tiff) + data[2:]


def run_tool(arguments, source):
    return subprocess.run(arguments, input=source, stdout=subprocess.PIPE, check=True).stdout


def arithmetic_progressive_grey_jpeg(folder, width, height, repeats):
    script = os.path.join(folder, 'dc-ac.scans')
    with open(script, 'w') as f:
        f.write('0: 0 0 0 0;\n0: 1 63 0 0;\n')
    source = progressive_grey_jpeg(width, height, 0)
    coded = run_tool(['jpegtran', '-arithmetic', '-scans', script], source)
    os.remove(script)
    return repeat_last_scan(coded, repeats)


def flat_colour_ppm(width, height):
    row = bytes([90, 140, 200]) * width
    yield b'P6 %d %d 255\n' % (width, height)
    for _ in range(height):
        yield row


def arithmetic_flat_colour_jpeg(width, height):
    with subprocess.Popen(['cjpeg', '-arithmetic'], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE) as coder:
        def feed():
            for part in flat_colour_ppm(width, height):
                coder.stdin.write(part)
            coder.stdin.close()

        feeder = threading.Thread(target=feed)
        feeder.start()
        data = coder.stdout.read()
        feeder.join()
    if coder.returncode != 0:
        raise RuntimeError('cjpeg failed')
    return data


# ---- PNG ----

def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))


ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2))


def one_bit_png(width, height, interlaced, transparent):
    """A black 1-bit grey PNG, its zero rows deflated as they are made."""
    passes = ADAM7 if interlaced else ((0, 0, 1, 1),)
    deflater = zlib.compressobj(9)
    idat = bytearray()
    for x0, y0, dx, dy in passes:
        columns = (width - x0 + dx - 1) // dx if width > x0 else 0
        rows = (height - y0 + dy - 1) // dy if height > y0 else 0
        if columns == 0:
            continue
        row = bytes(1 + (columns + 7) // 8)
        block = row * max(1, 65536 // len(row))
        whole, rest = divmod(rows * len(row), len(block))
        for _ in range(whole):
            idat += deflater.compress(block)
        idat += deflater.compress(block[:rest])
    idat += deflater.flush()
    data = b'\x89PNG\r\n\x1a\n'
    data += chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 1, 0, 0, 0, int(interlaced)))
    if transparent:
        data += chunk(b'tRNS', struct.pack('>H', 1))
    return data + chunk(b'IDAT', bytes(idat)) + chunk(b'IEND', b'')


def huge_chunk_png(kind):
    """IHDR, then a chunk header declaring 2^31 - 1 bytes, then three bytes."""
    data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 64, 64, 8, 2, 0, 0, 0))
    return data + struct.pack('>I', 0x7FFFFFFF) + kind + b'abc'


# ---- WebP ----

class LsbBits:
    def __init__(self):
        self.value = 0
        self.count = 0

    def put(self, value, length):
        self.value |= value << self.count
        self.count += length

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, 'little')


def riff(chunks):
    body = b'WEBP' + chunks
    return b'RIFF' + struct.pack('<I', len(body)) + body


def webp_chunk(kind, data):
    padding = b'\0' if len(data) % 2 else b''
    return kind + struct.pack('<I', len(data)) + data + padding


def one_symbol_lossless_webp(width, height, alpha):
    """A lossless stream whose five prefix codes each have one symbol: no bits a pixel."""
    bits = LsbBits()
    bits.put(0x2F, 8)
    bits.put(width - 1, 14)
    bits.put(height - 1, 14)
    bits.put(int(alpha), 1)
    bits.put(0, 3)  # version
    bits.put(0, 1)  # no transform
    bits.put(0, 1)  # no colour cache
    bits.put(0, 1)  # one set of prefix codes
    for _ in range(5):
        bits.put(1, 1)  # a simple code
        bits.put(0, 1)  # of one symbol
        bits.put(0, 1)  # given in one bit
        bits.put(0, 1)  # symbol 0
    return riff(webp_chunk(b'VP8L', bits.bytes()))


def one_frame_animation(frame):
    """The lossless stream as the one frame of an animation of its size."""
    vp8l = frame[20:]
    width = 1 + (struct.unpack('<I', vp8l[1:5])[0] & 0x3FFF)
    height = 1 + ((struct.unpack('<I', vp8l[1:5])[0] >> 14) & 0x3FFF)
    size = struct.pack('<I', width - 1)[:3] + struct.pack('<I', height - 1)[:3]
    vp8x = webp_chunk(b'VP8X', bytes([0x12, 0, 0, 0]) + size)
    anim = webp_chunk(b'ANIM', bytes(4) + struct.pack('<H', 0))
    anmf = webp_chunk(b'ANMF', bytes(6) + size + bytes([0, 0, 0, 0]) + frame[12:])
    return riff(vp8x + anim + anmf)


def sparse_tail(path, data, length):
    """The data, then nothing up to the given length, in a sparse file."""
    with open(path, 'wb') as f:
        f.write(data)
        f.truncate(length)


def endless_webp():
    """RIFF declaring 0xfffffff0 bytes and a VP8 chunk."""
    return b'RIFF' + struct.pack('<I', 0xFFFFFFF0) + b'WEBPVP8 '


# ---- Run-length bitmaps ----

def run_length_bitmap(width, height, stream):
    palette = bytes([0, 0, 0, 0, 255, 255, 255, 0]) + bytes(4 * 254)
    offset = 14 + 40 + len(palette)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 8, 1, len(stream), 2835, 2835,
                       256, 0)
    head = b'BM' + struct.pack('<IHHI', offset + len(stream), 0, 0, offset)
    return head + info + palette + stream


def padded_run_length_bitmap(width, height, padding, deltas):
    if deltas:
        return run_length_bitmap(width, height, b'\x00\x02\xff\xff' * (padding // 4))
    return run_length_bitmap(width, height, b'\x00\x01' + bytes(padding))


# ---- All of them ----

def write(folder, name, data):
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def main():
    folder = sys.argv[1]
    full = len(sys.argv) > 2 and sys.argv[2] == 'full'
    os.makedirs(folder, exist_ok=True)
    # Faults the tests make at sizes of their own; "full" gives the measured ones.
    scans_side = 14000 if full else 6000
    write(folder, 'scans.jpg', progressive_grey_jpeg(scans_side, scans_side, 2000))
    write(folder, 'scans-arithmetic.jpg',
          arithmetic_progressive_grey_jpeg(folder, scans_side, scans_side, 2000))
    if full:
        write(folder, 'scans-arithmetic-20001.jpg',
              arithmetic_progressive_grey_jpeg(folder, scans_side, scans_side, 20000))
    big = 26754
    write(folder, 'one-bit-interlaced-trns.png', one_bit_png(big, big, True, True))
    write(folder, 'one-bit-interlaced.png', one_bit_png(big, big, True, False))
    write(folder, 'one-bit-interlaced-wide.png', one_bit_png(1000000, 715, True, False))
    write(folder, 'one-bit.png', one_bit_png(big, big, False, True))
    for kind in (b'tEXt', b'zTXt', b'iTXt', b'sPLT', b'pCAL', b'sCAL'):
        write(folder, 'chunk-%s.png' % kind.decode(), huge_chunk_png(kind))
    flat_side = big if full else 6000
    flat = arithmetic_flat_colour_jpeg(flat_side, flat_side)
    write(folder, 'arithmetic-flat.jpg', flat)
    write(folder, 'arithmetic-flat-turned.jpg', with_orientation(flat, 6))
    lossless = one_symbol_lossless_webp(16383, 16383, False)
    write(folder, 'lossless.webp', lossless)
    write(folder, 'lossless-alpha.webp', one_symbol_lossless_webp(16383, 16383, True))
    write(folder, 'lossless-frame.webp', one_frame_animation(lossless))
    write(folder, 'lossless-8000.webp', one_symbol_lossless_webp(8000, 8000, False))
    sparse_tail(os.path.join(folder, 'endless.webp'), endless_webp(), 3 << 30)
    # A valid picture followed by more than its RIFF size says.
    sparse_tail(os.path.join(folder, 'tail.webp'), one_symbol_lossless_webp(64, 64, False),
                3 << 30)
    write(folder, 'rle-padding.bmp', padded_run_length_bitmap(big, big, 700000, False))
    write(folder, 'rle-deltas.bmp', padded_run_length_bitmap(big, big, 700000, True))


if __name__ == '__main__':
    main()
