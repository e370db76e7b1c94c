"""Pictures for the batch benchmarks, made from the shared photographs.

Each picture: one of the photographs, flipped or not, a crop of 60% to 100% of it placed
anywhere inside, resized to the given size and saved as photo_NNN.bmp into every folder
named (the same pictures for each side of a comparison).

Usage: make_photos.py PHOTOS COUNT WIDTH HEIGHT FOLDER...
"""
import random
import sys
from pathlib import Path

from PIL import Image, ImageOps


def main():
    photos = sorted(Path(sys.argv[1]).glob("*.bmp"))
    count, width, height = (int(value) for value in sys.argv[2:5])
    sources = [Image.open(path).convert("RGB") for path in photos]
    chosen = random.Random(19)
    for number in range(count):
        picture = sources[number % len(sources)]
        if chosen.random() < 0.5:
            picture = ImageOps.mirror(picture)
        if chosen.random() < 0.25:
            picture = ImageOps.flip(picture)
        share = chosen.uniform(0.6, 1.0)
        crop_width, crop_height = round(picture.width * share), round(picture.height * share)
        left = chosen.randint(0, picture.width - crop_width)
        top = chosen.randint(0, picture.height - crop_height)
        picture = picture.crop((left, top, left + crop_width, top + crop_height))
        picture = picture.resize((width, height))
        for folder in sys.argv[5:]:
            picture.save(f"{folder}/photo_{number:03}.bmp")


main()
