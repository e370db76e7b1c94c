"""Writes the starting corpus of the PNG, JPEG, WebP and GIF fuzz targets with Pillow: small
pictures of every colour type, depth and coding the readers handle.

Usage: make_picture_seeds.py SEED_FOLDER (png_reader/, jpeg_reader/, webp_reader/,
gif_reader/ inside).
"""

import os
import sys

from PIL import Image


def source():
    picture = Image.new("RGBA", (23, 11))
    picture.putdata([((x * 37 + y * 11) % 256, (x * 5 + y * 71) % 256, (x * y * 3) % 256,
                      (x * 23 + y * 41) % 256) for y in range(11) for x in range(23)])
    return picture


def main(root):
    p = source()
    rgb = p.convert("RGB")
    exif = Image.Exif()
    exif[0x0112] = 6
    seeds = {
        "png_reader": [
            ("rgb.png", lambda f: rgb.save(f)),
            ("rgba.png", lambda f: p.save(f)),
            ("grey.png", lambda f: p.convert("L").save(f)),
            ("la.png", lambda f: p.convert("LA").save(f)),
            ("bits1.png", lambda f: p.convert("1").save(f)),
            ("palette4.png", lambda f: rgb.quantize(9).save(f, bits=4)),
            ("trns.png", lambda f: rgb.quantize(20).save(f, transparency=3)),
            ("grey16.png", lambda f: p.convert("I").point(lambda v: v * 257).save(f)),
        ],
        "jpeg_reader": [
            ("colour.jpg", lambda f: rgb.save(f, quality=80)),
            ("grey.jpg", lambda f: p.convert("L").save(f)),
            ("progressive.jpg", lambda f: rgb.save(f, progressive=True)),
            ("cmyk.jpg", lambda f: p.convert("CMYK").save(f)),
            ("rotated.jpg", lambda f: rgb.save(f, exif=exif)),
        ],
        "webp_reader": [
            ("lossy.webp", lambda f: rgb.save(f, quality=70)),
            ("lossless.webp", lambda f: rgb.save(f, lossless=True)),
            ("alpha.webp", lambda f: p.save(f, quality=70)),
            ("animation.webp", lambda f: p.save(f, save_all=True, append_images=[rgb],
                                                 duration=50, lossless=True)),
        ],
        "gif_reader": [
            ("opaque.gif", lambda f: rgb.quantize(40).save(f, interlace=False)),
            ("interlaced.gif", lambda f: rgb.resize((23, 17)).quantize(40).save(f)),
            ("transparent.gif", lambda f: rgb.quantize(20).save(f, transparency=3)),
            ("animation.gif", lambda f: rgb.quantize(30).save(
                f, save_all=True, duration=50,
                append_images=[rgb.transpose(Image.Transpose.ROTATE_180).quantize(30)])),
        ],
    }
    for target, pictures in seeds.items():
        folder = os.path.join(root, target)
        os.makedirs(folder, exist_ok=True)
        for name, save in pictures:
            save(os.path.join(folder, name))


if __name__ == "__main__":
    main(sys.argv[1])
