"""Writes Pillow's decode of a picture as a binary PPM, its colours laid over black.

Usage: pillow_decode.py <picture> <ppm>. Exits with 2 when Pillow cannot read the picture.
Each colour c of opacity a becomes (c * a + 127) // 255. JPEG pictures are turned the way
their EXIF orientation says. Pillow's run-length 4-bit reader takes an absolute run of an odd
count one pixel short; the reader used here takes the whole run and is otherwise Pillow's.
"""

import os
import sys

from PIL import BmpImagePlugin, Image, ImageFile, ImageOps


def decode_run_lengths(self, buffer):
    rle4 = self.args[1]
    data = bytearray()
    x = 0
    ended = False
    total = self.state.xsize * self.state.ysize
    while len(data) < total:
        pixels = self.fd.read(1)
        byte = self.fd.read(1)
        if not pixels or not byte:
            break
        count = pixels[0]
        if count:
            if x + count > self.state.xsize:
                count = max(0, self.state.xsize - x)
            for index in range(count):
                if rle4:
                    value = byte[0] >> 4 if index % 2 == 0 else byte[0] & 0x0F
                else:
                    value = byte[0]
                data.append(value)
            x += count
        elif byte[0] == 0:
            while len(data) % self.state.xsize != 0:
                data.append(0)
            x = 0
        elif byte[0] == 1:
            ended = True
            break
        elif byte[0] == 2:
            delta = self.fd.read(2)
            if len(delta) < 2:
                break
            data += b"\x00" * (delta[0] + delta[1] * self.state.xsize)
            x = len(data) % self.state.xsize
        else:
            count = byte[0]
            byte_count = (count + 1) // 2 if rle4 else count
            read = self.fd.read(byte_count)
            if rle4:
                for i in range(count):
                    if i // 2 < len(read):
                        data.append(read[i // 2] >> 4 if i % 2 == 0 else read[i // 2] & 0x0F)
            else:
                data += read
            if len(read) < byte_count:
                break
            x += count
            if byte_count % 2 != 0:
                self.fd.seek(1, os.SEEK_CUR)
    # A stream that ends with its end code leaves the rest at index 0; one cut short fails.
    if len(data) < total and not ended:
        raise ValueError("not enough image data")
    data += b"\x00" * max(0, total - len(data))
    rawmode = "L" if self.mode == "L" else "P"
    self.set_as_raw(bytes(data[:total]), (rawmode, 0, self.args[-1]))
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
    pixels = bytearray(rgba.tobytes())
    out = bytearray()
    for i in range(0, len(pixels), 4):
        a = pixels[i + 3]
        out += bytes((pixels[i + c] * a + 127) // 255 for c in range(3))
    with open(target, "wb") as stream:
        stream.write(b"P6\n%d %d\n255\n" % rgba.size + out)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
