# Writes the pictures of the streaming test into the folder given: every kind and depth
# zvpack reads, bottom-up and top-down, with and without alpha, at sizes around the boxes,
# and some cut short. Usage: make_stream_pictures.py <folder> <ImageMagick convert>
import os
import struct
import subprocess
import sys

from PIL import Image

folder, convert = sys.argv[1], sys.argv[2]


def pattern(width, height):
    """RGBA pixels whose every channel changes from pixel to pixel, alpha across the range."""
    return bytes(value % 256 for y in range(height) for x in range(width)
                 for value in (x * 7 + y * 3 + (x * y) % 61, x * 2 + y * 9 + (x ^ y) % 37,
                               255 - x * 5 - y * 4 + (x * x + y) % 29, x * 11 + y * 13))


def path(name):
    return os.path.join(folder, name)


def rgba(width, height):
    return Image.frombytes("RGBA", (width, height), pattern(width, height))


def rgb(width, height):
    return rgba(width, height).convert("RGB")


def top_down_bmp(name, picture, bits):
    """A bitmap stored top row first (negative height), which the common writers never make."""
    width, height = picture.size
    if bits == 8:
        indexed = picture.convert("RGB").quantize(200)
        palette = indexed.getpalette()[:600]
        table = b"".join(bytes((palette[i + 2], palette[i + 1], palette[i], 0))
                         for i in range(0, 600, 3))
        table += bytes(4 * (256 - 200))
        pixels = indexed.tobytes()
        info = struct.pack("<IiiHHIIiiII", 40, width, -height, 1, 8, 0, 0, 2835, 2835, 256, 0)
    elif bits == 24:
        table = b""
        red, green, blue = picture.convert("RGB").split()
        pixels = Image.merge("RGB", (blue, green, red)).tobytes()
        info = struct.pack("<IiiHHIIiiII", 40, width, -height, 1, 24, 0, 0, 2835, 2835, 0, 0)
    else:  # 32 bits with an alpha mask in a 56-byte header
        table = b""
        red, green, blue, alpha = picture.convert("RGBA").split()
        pixels = Image.merge("RGBA", (blue, green, red, alpha)).tobytes()
        info = struct.pack("<IiiHHIIiiIIIIII", 56, width, -height, 1, 32, 3, 0, 2835, 2835, 0,
                           0, 0xFF0000, 0xFF00, 0xFF, 0xFF000000)
    stride = len(pixels) // height
    padding = bytes((-stride) % 4)
    data = b"".join(pixels[y * stride:(y + 1) * stride] + padding for y in range(height))
    offset = 14 + len(info) + len(table)
    header = b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset)
    with open(path(name), "wb") as out:
        out.write(header + info + table + data)


def magick(name, source, *options):
    """name may start with ImageMagick's format prefix, as in PNG64:deep.png."""
    prefix, _, name = name.rpartition(":")
    target = (prefix + ":" if prefix else "") + path(name)
    subprocess.run([convert, path(source), *options, target], check=True)


def cut(name, source, fraction):
    with open(path(source), "rb") as original:
        data = original.read()
    with open(path(name), "wb") as out:
        out.write(data[: int(len(data) * fraction)])


def jpeg_with_orientation(name, picture, orientation):
    exif = Image.Exif()
    exif[0x0112] = orientation
    picture.save(path(name), quality=90, exif=exif.tobytes())


# The main size is larger than every box and larger than the packed area both ways.
main = rgba(530, 700)
main.save(path("source.png"))
main.convert("RGB").save(path("bmp24.bmp"))
main.save(path("bmp32.bmp"))
magick("bmp32_alpha.bmp", "source.png")
main.convert("1").save(path("bmp1.bmp"))
main.convert("RGB").quantize(200).save(path("bmp8.bmp"))
magick("bmp4.bmp", "source.png", "-alpha", "off", "-colors", "16", "-type", "Palette",
       "-define", "bmp:format=bmp3")
magick("bmp16.bmp", "source.png", "-alpha", "off", "-define", "bmp:subtype=RGB565")
magick("bmp_rle8.bmp", "source.png", "-alpha", "off", "-colors", "40", "-compress", "RLE",
       "-type", "Palette", "-define", "bmp:format=bmp3")
top_down_bmp("top_down24.bmp", main, 24)
top_down_bmp("top_down8.bmp", main, 8)
top_down_bmp("top_down32_alpha.bmp", main, 32)
main.convert("RGB").save(path("plain.png"))
magick("interlaced_alpha.png", "source.png", "-interlace", "PNG")
magick("interlaced.png", "plain.png", "-interlace", "PNG")
main.convert("L").save(path("grey.png"))
main.convert("RGB").quantize(64).save(path("palette_transparent.png"), transparency=3)
magick("PNG64:deep.png", "source.png")
main.convert("RGB").save(path("baseline.jpg"), quality=90)
main.convert("RGB").save(path("progressive.jpg"), quality=90, progressive=True)
main.convert("L").save(path("grey.jpg"), quality=90)
magick("cmyk.jpg", "source.png", "-alpha", "off", "-colorspace", "CMYK", "-quality", "90")
for orientation in (2, 3, 4, 6):
    jpeg_with_orientation("orientation%d.jpg" % orientation, main.convert("RGB"), orientation)
main.save(path("still.webp"), lossless=True)

# Smaller than the boxes, larger in one dimension only, and very flat.
for width, height in ((100, 70), (600, 120), (90, 700), (3000, 40), (700, 2), (900, 1), (2, 900)):
    rgb(width, height).save(path("bmp24_%dx%d.bmp" % (width, height)))
    rgba(width, height).save(path("alpha_%dx%d.png" % (width, height)))
rgb(1500, 1100).save(path("reduced.jpg"), quality=85)

# Cut short: each fails at loading as it always has.
cut("cut24.bmp", "bmp24.bmp", 0.6)
cut("cut_rle8.bmp", "bmp_rle8.bmp", 0.6)
cut("cut.png", "plain.png", 0.6)
cut("cut_alpha.png", "source.png", 0.8)
cut("cut.jpg", "baseline.jpg", 0.6)
cut("cut_progressive.jpg", "progressive.jpg", 0.6)
