"""Writes the pictures that the Windows readers are compared on, into a folder.

Usage: make_wic_pictures.py <folder>. PNG files of every colour type and bit depth, with
and without a transparency chunk, one interlaced, are built here byte by byte, their
16-bit samples with low bytes that rounding and truncation take apart; JPEG files (grey,
CMYK, 4:4:4, 4:2:0, progressive, turned by EXIF), TIFF files with and without alpha come
from Pillow; cut_* are files of each kind cut short. Prints the names, one a line, each
with its kind: "png NAME", "jpeg NAME", "tiff NAME", "cut NAME".
"""

import io
import os
import random
import struct
import sys
import zlib

from PIL import Image

WIDTH, HEIGHT = 37, 21
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2)]


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def pack_row(samples, depth):
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out, bits, held = bytearray(), 0, 0
    for s in samples:
        held, bits = (held << depth) | s, bits + depth
        if bits == 8:
            out.append(held)
            held, bits = 0, 0
    if bits:
        out.append(held << (8 - bits))
    return bytes(out)


def png(colour_type, depth, trns=None, interlaced=False, seed=0):
    rng = random.Random(seed)
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    top = (1 << depth) - 1
    if colour_type == 3:
        top = min(top, 11)
    pixels = [[[rng.randint(0, top) for _ in range(channels)] for _ in range(WIDTH)]
              for _ in range(HEIGHT)]
    head = struct.pack(">IIBBBBB", WIDTH, HEIGHT, depth, colour_type, 0, 0, 1 if interlaced else 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head)
    if colour_type == 3:
        data += chunk(b"PLTE", bytes(rng.randint(0, 255) for _ in range(3 * 12)))
    if trns is not None:
        data += chunk(b"tRNS", trns)
    passes = ADAM7 if interlaced else [(0, 0, 1, 1)]
    raw = bytearray()
    for x0, y0, dx, dy in passes:
        for y in range(y0, HEIGHT, dy):
            row = [s for x in range(x0, WIDTH, dx) for s in pixels[y][x]]
            if row:
                raw += b"\0" + pack_row(row, depth)
    data += chunk(b"IDAT", zlib.compress(bytes(raw)))
    return data + chunk(b"IEND", b"")


def png_cases():
    cases = {}
    for depth in (1, 2, 4, 8, 16):
        cases[f"grey{depth}.png"] = png(0, depth, seed=depth)
        cases[f"grey{depth}-trns.png"] = png(0, depth, struct.pack(">H", 1), seed=depth)
    for depth in (1, 2, 4, 8):
        cases[f"palette{depth}.png"] = png(3, depth, seed=depth)
        cases[f"palette{depth}-trns.png"] = png(3, depth, bytes([0, 128, 255, 7]), seed=depth)
    for depth in (8, 16):
        cases[f"rgb{depth}.png"] = png(2, depth, seed=depth)
        cases[f"rgb{depth}-trns.png"] = png(2, depth, struct.pack(">HHH", 1, 2, 3), seed=depth)
        cases[f"grey-alpha{depth}.png"] = png(4, depth, seed=depth)
        cases[f"rgba{depth}.png"] = png(6, depth, seed=depth)
    cases["rgba8-interlaced.png"] = png(6, 8, interlaced=True, seed=9)
    return cases


def photograph():
    picture = Image.new("RGB", (48, 32))
    # Smooth, as photographs mostly are: decoders of chroma-subsampled files part at edges.
    picture.putdata([(x * 5, y * 8, 40 + (x + y) * 3) for y in range(32) for x in range(48)])
    return picture


def saved(picture, kind, **options):
    out = io.BytesIO()
    picture.save(out, kind, **options)
    return out.getvalue()


def jpeg_cases():
    picture = photograph()
    exif = Image.Exif()
    exif[0x0112] = 6
    return {
        "grey.jpg": saved(picture.convert("L"), "JPEG", quality=90),
        "cmyk.jpg": saved(picture.convert("CMYK"), "JPEG", quality=90),
        "colour444.jpg": saved(picture, "JPEG", quality=90, subsampling=0),
        "colour420.jpg": saved(picture, "JPEG", quality=90, subsampling=2),
        "progressive.jpg": saved(picture, "JPEG", quality=90, progressive=True, subsampling=0),
        "turned.jpg": saved(picture, "JPEG", quality=90, subsampling=0, exif=exif),
    }


def tiff_cases():
    picture = photograph()
    with_alpha = picture.copy()
    with_alpha.putalpha(Image.linear_gradient("L").resize(picture.size))
    return {"colour.tif": saved(picture, "TIFF"), "alpha.tif": saved(with_alpha, "TIFF")}


def with_size(data, at, fmt, width, height):
    out = bytearray(data)
    out[at : at + struct.calcsize(fmt)] = struct.pack(fmt, width, height)
    return bytes(out)


def declared_cases(pngs, jpegs):
    png_file, jpeg_file = pngs["rgb8.png"], jpegs["grey.jpg"]
    frame = jpeg_file.index(b"\xff\xc0") + 5
    return {
        # Beyond the size rule, and within it but far beyond what the file can hold.
        "declared_huge.jpg": with_size(jpeg_file, frame, ">HH", 60000, 60000),
        "declared_large.jpg": with_size(jpeg_file, frame, ">HH", 20000, 20000),
        "declared_large.png": with_size(png_file, 16, ">II", 20000, 20000),
        # A screen of 4x4 pixels whose first frame declares 60000x60000.
        "declared_frame.gif": b"GIF89a" + struct.pack("<HHBBB", 4, 4, 0, 0, 0) + b"\x2c" +
        struct.pack("<HHHHB", 0, 0, 60000, 60000, 0x80) + b"\0\0\0\xff\xff\xff" +
        b"\x02\x02\x44\x01\x00\x3b",
    }


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    pngs, jpegs = png_cases(), jpeg_cases()
    kinds = [("png", pngs), ("jpeg", jpegs), ("tiff", tiff_cases()),
             ("declared", declared_cases(pngs, jpegs)),
             ("webp", {"picture.webp": saved(photograph(), "WEBP")})]
    cut = {}
    for kind, cases in kinds:
        for name, data in cases.items():
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)
            print(kind, name)
        if kind not in ("png", "jpeg", "tiff"):
            continue
        first = next(iter(cases))
        cut["cut_" + first] = cases[first][: len(cases[first]) * 2 // 3]
    for name, data in cut.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
        print("cut", name)


main()
