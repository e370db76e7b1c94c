#!/usr/bin/python3
"""zarvel_pack on one thread against Pillow's Floyd-Steinberg quantize to the same 15
colours, timed in one process on the same 480x640 photograph, turn about, so that the
load of the machine falls on both alike. Prints both medians and their ratio.

Usage: bench/pillow_ratio.py [library] [runs]
  library: libzarvel.so (default build-bench/libzarvel.so, else build/libzarvel.so)
  runs:    timed runs of each (default 200)
Environment: ZV_SHARED_DIR, the shared folder whose photos/ holds astronaut.bmp (default
../shared next to the project). Needs Pillow (Debian's python3-pil: /usr/bin/python3).
"""
import ctypes
import os
import statistics
import sys
import time

from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WIDTH, HEIGHT = 480, 640
PACKED_SIZE_MAX = 81920
RGB8 = 3


class Picture(ctypes.Structure):
    _fields_ = [("pixels", ctypes.c_char_p), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("stride", ctypes.c_size_t),
                ("format", ctypes.c_int)]


class PackSettings(ctypes.Structure):
    _fields_ = [("palette", ctypes.c_int), ("dither", ctypes.c_int),
                ("weights", ctypes.c_int * 4), ("noise", ctypes.c_int),
                ("centre", ctypes.c_int), ("scale", ctypes.c_int),
                ("interpolate", ctypes.c_int), ("gamma", ctypes.c_float),
                ("brightness", ctypes.c_int), ("grey", ctypes.c_int),
                ("filter", ctypes.c_int), ("threads", ctypes.c_int)]


def library_path():
    if len(sys.argv) > 1:
        return sys.argv[1]
    for build in ("build-bench", "build"):
        path = os.path.join(ROOT, build, "libzarvel.so")
        if os.path.exists(path):
            return path
    sys.exit("pillow_ratio.py: no libzarvel.so; build the project or name the library")


def photograph():
    shared = os.environ.get("ZV_SHARED_DIR", os.path.join(ROOT, "..", "shared"))
    source = Image.open(os.path.join(shared, "photos", "astronaut.bmp")).convert("RGB")
    return source.resize((WIDTH, HEIGHT), Image.Resampling.BILINEAR)


def palette_image(library):
    """Colours 1..15 of palette 0; the unused entries repeat colour 1, which changes no
    nearest colour."""
    rgb = (ctypes.c_uint8 * 48)()
    if library.zarvel_palette_rgb(0, 1, rgb) != 0:
        sys.exit("pillow_ratio.py: zarvel_palette_rgb failed")
    colours = list(rgb)[3:]
    palette = Image.new("P", (1, 1))
    palette.putpalette(colours + colours[:3] * (256 - 15))
    return palette


def time_once(call):
    started = time.perf_counter()
    call()
    return time.perf_counter() - started


def main():
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    library = ctypes.CDLL(library_path())
    library.zarvel_pack.argtypes = [ctypes.c_void_p, ctypes.POINTER(Picture),
                                    ctypes.POINTER(PackSettings), ctypes.c_void_p,
                                    ctypes.c_void_p, ctypes.c_size_t,
                                    ctypes.POINTER(ctypes.c_size_t)]
    picture_rgb = photograph()
    pixels = picture_rgb.tobytes()
    picture = Picture(pixels, WIDTH, HEIGHT, 3 * WIDTH, RGB8)
    settings = PackSettings()
    library.zarvel_default_pack_settings(ctypes.byref(settings))
    settings.threads = 1
    packer = ctypes.c_void_p()
    if library.zarvel_packer_create(ctypes.byref(packer)) != 0:
        sys.exit("pillow_ratio.py: zarvel_packer_create failed")
    output = (ctypes.c_uint8 * PACKED_SIZE_MAX)()
    length = ctypes.c_size_t()
    palette = palette_image(library)

    def pack():
        status = library.zarvel_pack(packer, picture, settings, None, output,
                                     PACKED_SIZE_MAX, ctypes.byref(length))
        if status != 0:
            sys.exit(f"pillow_ratio.py: zarvel_pack failed with {status}")

    def quantize():
        picture_rgb.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG)

    for _ in range(5):
        pack()
        quantize()
    packs, quantizes = [], []
    for _ in range(runs):
        packs.append(time_once(pack))
        quantizes.append(time_once(quantize))
    library.zarvel_packer_destroy(packer)
    pack_ms = 1e3 * statistics.median(packs)
    quantize_ms = 1e3 * statistics.median(quantizes)
    load_average = os.getloadavg() if hasattr(os, "getloadavg") else None
    print(f"zarvel_pack, one thread, 480x640, defaults: {pack_ms:.2f} ms (median of {runs})")
    print(f"Pillow quantize, Floyd-Steinberg, 15 colours: {quantize_ms:.2f} ms")
    print(f"ratio: {pack_ms / quantize_ms:.2f}")
    if load_average:
        print("load average: %.2f %.2f %.2f" % load_average)


if __name__ == "__main__":
    main()
