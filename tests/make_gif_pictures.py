"""Writes the GIF pictures of the reader's tests and, beside each, Pillow's reading of it.

Usage: make_gif_pictures.py <folder>. Prints the names written, one a line. Pillow writes
the opaque, transparent, interlaced and animated pictures; the others are built here byte
by byte (a first frame smaller than its screen, one past its edges, local colour tables,
no colour table at all), their pixel data coded with one code a pixel, as a GIF may be.

NAME.rgba holds "width height\\n" and then the red, green, blue and alpha bytes of the
first frame as Pillow reads it, with two corrections that browsers make too: the picture
is the logical screen of the file (Pillow widens it to a frame that passes its edges), and
where the first frame does not cover the screen the screen is transparent (Pillow fills
it with colour 0).
"""

import struct
import sys

from PIL import Image


def test_pattern(width, height):
    picture = Image.new("RGB", (width, height))
    picture.putdata([((x * 37 + y * 11) % 256, (x * 5 + y * 71) % 256, (255 - x * 19 - y * 3) % 256)
                     for y in range(height) for x in range(width)])
    return picture


def lzw_one_code_a_pixel(indices):
    """Pixel data of 8-bit codes, a clear code before the table would widen the codes."""
    clear, end, width = 256, 257, 9
    codes = [clear]
    run = 0
    for index in indices:
        if run == 253:
            codes.append(clear)
            run = 0
        codes.append(index)
        run += 1
    codes.append(end)
    bits = count = 0
    data = bytearray()
    for code in codes:
        bits |= code << count
        count += width
        while count >= 8:
            data.append(bits & 255)
            bits >>= 8
            count -= 8
    if count:
        data.append(bits & 255)
    blocks = bytearray([8])
    for start in range(0, len(data), 255):
        chunk = data[start:start + 255]
        blocks += bytes([len(chunk)]) + chunk
    return bytes(blocks + b"\0")


def colour_table(colours):
    return b"".join(bytes(c) for c in colours + [(0, 0, 0)] * (256 - len(colours)))


def build_gif(screen, global_colours, frames):
    """frames: dicts of rect (x, y, width, height), pixels (rows of indices), and optionally
    local (colours), interlace, transparent (index)."""
    out = bytearray(b"GIF89a")
    flags = 0xF7 if global_colours else 0
    out += struct.pack("<HHBBB", screen[0], screen[1], flags, 2, 0)
    if global_colours:
        out += colour_table(global_colours)
    for frame in frames:
        if "transparent" in frame:
            out += b"\x21\xf9\x04\x09\x0a\x00" + bytes([frame["transparent"]]) + b"\x00"
        x, y, width, height = frame["rect"]
        flags = (0x87 if "local" in frame else 0) | (0x40 if frame.get("interlace") else 0)
        out += b"\x2c" + struct.pack("<HHHHB", x, y, width, height, flags)
        if "local" in frame:
            out += colour_table(frame["local"])
        rows = list(range(height))
        if frame.get("interlace"):
            rows = (list(range(0, height, 8)) + list(range(4, height, 8)) +
                    list(range(2, height, 4)) + list(range(1, height, 2)))
        out += lzw_one_code_a_pixel([i for row in rows for i in frame["pixels"][row]])
    return bytes(out + b"\x3b")


def first_frame_rect(data):
    """The logical screen's size and the first frame's rectangle, read from the file."""
    screen = struct.unpack("<HH", data[6:10])
    at = 13 + (3 << ((data[10] & 7) + 1) if data[10] & 0x80 else 0)
    while data[at] == 0x21:
        at += 2
        while data[at]:
            at += data[at] + 1
        at += 1
    return screen, struct.unpack("<HHHH", data[at + 1:at + 9])


def write_reference(path):
    data = open(path, "rb").read()
    (width, height), (left, top, frame_width, frame_height) = first_frame_rect(data)
    with Image.open(path) as picture:
        rgba = picture.convert("RGBA")
    out = bytearray()
    for y in range(height):
        for x in range(width):
            inside = left <= x < left + frame_width and top <= y < top + frame_height
            out += bytes(rgba.getpixel((x, y))) if inside else b"\0\0\0\0"
    with open(path[:-4] + ".rgba", "wb") as stream:
        stream.write(b"%d %d\n" % (width, height) + out)


def indices(width, height, count):
    return [[(x * 3 + y * 5) % count for x in range(width)] for y in range(height)]


def main(folder):
    pattern = test_pattern(13, 7)
    tall = test_pattern(17, 19)  # Pillow interlaces no picture narrower than 16
    five = [(10, 20, 30), (200, 40, 60), (15, 250, 90), (120, 130, 240), (255, 255, 0)]
    three = [(90, 0, 200), (0, 0, 0), (250, 250, 250)]
    saved = {
        "opaque": lambda p: pattern.quantize(37).save(p, interlace=False),
        "interlaced": lambda p: tall.quantize(50).save(p, interlace=True),
        "transparent": lambda p: pattern.quantize(20).save(p, transparency=3, interlace=False),
        "animated": lambda p: pattern.quantize(30).save(
            p, save_all=True, duration=100, loop=0, interlace=False,
            append_images=[pattern.transpose(Image.Transpose.ROTATE_180).quantize(30),
                           Image.new("RGB", (13, 7), (255, 0, 0)).quantize(2)]),
    }
    built = {
        "partial": ((17, 12), five, [{"rect": (3, 2, 9, 7), "pixels": indices(9, 7, 5)}]),
        "partial-transparent": ((17, 12), five, [{"rect": (3, 2, 9, 7), "transparent": 1,
                                                   "pixels": indices(9, 7, 5)}]),
        "past-the-screen": ((9, 6), five, [{"rect": (4, 3, 9, 7), "pixels": indices(9, 7, 5)}]),
        "local-only": ((10, 9), None, [{"rect": (0, 0, 10, 9), "local": three,
                                         "pixels": indices(10, 9, 3)}]),
        "local-over-global": ((10, 9), five, [{"rect": (0, 0, 10, 9), "local": three,
                                               "interlace": True, "pixels": indices(10, 9, 3)}]),
        "no-table": ((10, 3), None, [{"rect": (0, 0, 10, 3),
                                      "pixels": [[x * 25 + y for x in range(10)]
                                                 for y in range(3)]}]),
    }
    for name, save in saved.items():
        save("%s/%s.gif" % (folder, name))
    for name, (screen, colours, frames) in built.items():
        with open("%s/%s.gif" % (folder, name), "wb") as stream:
            stream.write(build_gif(screen, colours, frames))
    for name in list(saved) + list(built):
        write_reference("%s/%s.gif" % (folder, name))
        print(name)


if __name__ == "__main__":
    main(sys.argv[1])
