"""Prints how Pillow decodes a bitmap, for the tests to compare with their own pixels.

Output lines: "mode <mode>", "size <width> <height>", for palette pictures
"palette <hex of red, green, blue triples>", and "pixels <hex of the pixel bytes,
top row first>" (one index byte a pixel for palette pictures, red, green, blue otherwise).
"""

import sys

from PIL import Image


def main(path):
    with Image.open(path) as picture:
        picture.load()
        print("mode", picture.mode)
        print("size", picture.width, picture.height)
        if picture.mode == "P":
            print("palette", bytes(picture.getpalette()).hex())
        print("pixels", picture.tobytes().hex())


if __name__ == "__main__":
    main(sys.argv[1])
