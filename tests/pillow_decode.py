"""Writes Pillow's decode of a picture as a binary PPM of its colours, alpha left out.

Usage: pillow_decode.py <picture> <ppm>. Exits with 2 when Pillow cannot read the picture.
Every pixel keeps its colour whatever its alpha. JPEG pictures are turned the way
their EXIF orientation says. Pillow's run-length reader takes a 4-bit absolute run of an odd
count one pixel short, reads four bytes for a delta, and loses the line after one whose
absolute runs pass its end (encoders code the padding pixels too). The reader used here takes the whole run and tracks the line apart
from the column: what passes the line's end is dropped at an end-of-line code or a delta,
and begins the next line when a run begins past the padding (a line ended without a code).
"""

import os
import sys

from PIL import BmpImagePlugin, Image, ImageFile, ImageOps


def decode_run_lengths(self, buffer):
    rle4 = self.args[1]
    width = self.state.xsize
    total = width * self.state.ysize
    bits = 4 if rle4 else 8
    padded = (bits * width + 31) // 32 * 32 // bits
    data = bytearray(total)
    state = {"line": 0, "column": 0, "held": []}

    def store(position, value):
        if position < total:
            data[position] = value

    def put(value):
        if state["column"] < width:
            store(state["line"] * width + state["column"], value)
        else:
            state["held"].append(value)
        state["column"] += 1

    def end_line_without_code():
        for i, value in enumerate(state["held"]):
            store((state["line"] + 1) * width + i, value)
        state["line"] += state["column"] // width
        state["column"] %= width
        state["held"] = []

    def begin_run():
        if state["column"] >= padded:
            end_line_without_code()

    def move_to(position):
        state["line"], state["column"] = divmod(position, width)
        state["held"] = []

    def coded_end():
        return state["line"] * width + min(state["column"], width)

    ended = False
    while coded_end() < total:
        pixels = self.fd.read(1)
        byte = self.fd.read(1)
        if not pixels or not byte:
            break
        count = pixels[0]
        if count:
            begin_run()
            for index in range(count):
                if rle4:
                    put(byte[0] >> 4 if index % 2 == 0 else byte[0] & 0x0F)
                else:
                    put(byte[0])
        elif byte[0] == 0:
            move_to((state["line"] + 1) * width)
        elif byte[0] == 1:
            end_line_without_code()
            ended = True
            break
        elif byte[0] == 2:
            delta = self.fd.read(2)
            if len(delta) < 2:
                break
            move_to(coded_end() + delta[0] + delta[1] * width)
        else:
            begin_run()
            count = byte[0]
            byte_count = (count + 1) // 2 if rle4 else count
            read = self.fd.read(byte_count)
            for i in range(count):
                if not rle4 and i < len(read):
                    put(read[i])
                elif rle4 and i // 2 < len(read):
                    put(read[i // 2] >> 4 if i % 2 == 0 else read[i // 2] & 0x0F)
            if len(read) < byte_count:
                break
            if byte_count % 2 != 0:
                self.fd.seek(1, os.SEEK_CUR)
    # A stream that ends with its end code leaves the rest at index 0; one cut short fails.
    if coded_end() < total and not ended:
        raise ValueError("not enough image data")
    rawmode = "L" if self.mode == "L" else "P"
    self.set_as_raw(bytes(data), (rawmode, 0, self.args[-1]))
    return -1, 0


def main(source, target):
    BmpImagePlugin.BmpRleDecoder.decode = decode_run_lengths
    try:
        with Image.open(source) as picture:
            picture.load()
            if picture.format == "JPEG":
                picture = ImageOps.exif_transpose(picture)
            rgba = picture.convert("RGBA")
    except Exception:  # pylint: disable=broad-except
        sys.exit(2)
    out = rgba.convert("RGB").tobytes()
    with open(target, "wb") as stream:
        stream.write(b"P6\n%d %d\n255\n" % rgba.size + out)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
