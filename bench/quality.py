#!/usr/bin/python3
"""How close a Zarvel file looks to its source, as a viewer sees both from a little
distance: each picture goes to linear light, is blurred with a Gaussian of sigma 1 pixel
(the eye's low-pass filter at that distance) and goes on to CIELAB. Prints two figures:

  ciede2000  the mean CIEDE2000 colour difference of the blurred pictures (lower is better)
  ssim       the SSIM of their blurred lightness L* (higher is better): the guard against
             structure that the mean colour difference forgives

Usage:
  bench/quality.py SOURCE ZARVEL [--palette N] [--zvunpack PROGRAM]
  bench/quality.py SOURCE --pillow [--palette N] [--zvunpack PROGRAM]

SOURCE is the picture as zvpack packed it, after its pre-processing: the SCALE.bmp (or
FILTER.bmp, ...) that zvpack -debug writes, or the bitmap itself when nothing changed it.
The Zarvel file is decoded with zvunpack (default build/zvunpack) with the same -palette,
and the part the source covers (placed at the top left) is compared. --pillow measures
instead Pillow's Floyd-Steinberg quantize of the source to colours 1..15 of the palette,
with no cell rule: the unconstrained dither a packing is measured against.

Needs scikit-image (Debian's python3-skimage, tools/setup.sh ci) and Pillow; run it with
/usr/bin/python3.
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image
from skimage.color import deltaE_ciede2000, xyz2lab
from skimage.filters import gaussian
from skimage.metrics import structural_similarity

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIGMA = 1.0
# Linear sRGB to CIE XYZ (D65), as the sRGB standard gives it.
RGB_TO_XYZ = np.array([[0.4124564, 0.3575761, 0.1804375],
                       [0.2126729, 0.7151522, 0.0721750],
                       [0.0193339, 0.1191920, 0.9503041]])


def linear_light(rgb8):
    value = rgb8.astype(np.float64) / 255.0
    return np.where(value <= 0.04045, value / 12.92, ((value + 0.055) / 1.055) ** 2.4)


def blurred_lab(rgb8):
    blurred = gaussian(linear_light(rgb8), sigma=SIGMA, channel_axis=-1, mode="nearest",
                       truncate=4.0, preserve_range=True)
    return xyz2lab(blurred @ RGB_TO_XYZ.T)


def figures(source, shown):
    source_lab, shown_lab = blurred_lab(source), blurred_lab(shown)
    colour = float(np.mean(deltaE_ciede2000(source_lab, shown_lab)))
    ssim = structural_similarity(source_lab[..., 0], shown_lab[..., 0], data_range=100.0,
                                 gaussian_weights=True, sigma=1.5,
                                 use_sample_covariance=False)
    return colour, float(ssim)


def decoded(zarvel, palette, zvunpack, size):
    with tempfile.TemporaryDirectory() as folder:
        bitmap = os.path.join(folder, "decoded.bmp")
        run = subprocess.run([zvunpack, "-palette", str(palette), f"{zarvel},{bitmap}"],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if run.returncode != 0 or not os.path.exists(bitmap):
            sys.exit(f"quality.py: zvunpack could not decode {zarvel}: {run.stdout}")
        picture = np.asarray(Image.open(bitmap).convert("RGB"))
    width, height = size
    return picture[:height, :width]


def palette_colours(palette, zvunpack):
    """Colours 1..15 of the palette, read back from zvunpack's decode of a file whose cell
    lines show colours 1..15 in turn."""
    with tempfile.TemporaryDirectory() as folder:
        zarvel = os.path.join(folder, "colours.zv")
        planes = bytearray(10240)
        for colour in range(1, 16):
            planes[16 + 8 * (colour - 1)] = 0xFF  # pattern plane: all pixels set
            planes[5120 + 16 + 8 * (colour - 1)] = colour << 4
        with open(zarvel, "wb") as stream:
            stream.write(planes)
        picture = decoded(zarvel, palette, zvunpack, (240, 1))
    return [tuple(int(v) for v in picture[0, 8 * (c - 1)]) for c in range(1, 16)]


def pillow_dither(source_image, palette, zvunpack):
    colours = [value for colour in palette_colours(palette, zvunpack) for value in colour]
    table = Image.new("P", (1, 1))
    table.putpalette(colours + colours[:3] * (256 - 15))
    return np.asarray(
        source_image.quantize(palette=table, dither=Image.Dither.FLOYDSTEINBERG).convert("RGB"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("source")
    parser.add_argument("zarvel", nargs="?")
    parser.add_argument("--pillow", action="store_true")
    parser.add_argument("--palette", type=int, default=0)
    parser.add_argument("--zvunpack", default=os.path.join(ROOT, "build", "zvunpack"))
    arguments = parser.parse_args()
    if (arguments.zarvel is None) == (not arguments.pillow):
        parser.error("give either a Zarvel file or --pillow")
    source_image = Image.open(arguments.source).convert("RGB")
    source = np.asarray(source_image)
    if arguments.pillow:
        shown = pillow_dither(source_image, arguments.palette, arguments.zvunpack)
    else:
        shown = decoded(arguments.zarvel, arguments.palette, arguments.zvunpack,
                        source_image.size)
    if shown.shape != source.shape:
        sys.exit("quality.py: the Zarvel file does not cover the source")
    colour, ssim = figures(source, shown)
    print(f"ciede2000 {colour:.3f} ssim {ssim:.4f}")


if __name__ == "__main__":
    main()
