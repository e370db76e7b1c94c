#!/usr/bin/env bash
# Regenerates the gallery: converts the sample photographs with zvpack, decodes them back
# with zvunpack, turns the 4-bit bitmaps into PNG images in docs/gallery/ and writes
# docs/gallery.md with the exact commands under each picture.
#
# Usage: docs/make_gallery.sh [BUILD_DIR]
#   BUILD_DIR   holds the built zvpack and zvunpack (default: build/ of the project)
# Environment: ZV_SHARED_DIR, the shared folder whose photos/ holds astronaut.bmp,
# coffee.bmp and camera.bmp (default: ../shared next to the project).
# Needs Pillow for /usr/bin/python3 (python3-pil), or ImageMagick's /usr/bin/convert.
set -euo pipefail

docs=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$docs")
build=$(cd "${1:-$root/build}" && pwd)
photos=$(cd "${ZV_SHARED_DIR:-$root/../shared}/photos" && pwd)
gallery=$docs/gallery
page=$docs/gallery.md

for program in zvpack zvunpack; do
    if [ ! -x "$build/$program" ]; then
        echo "make_gallery: no $program in $build; build it first" >&2
        exit 1
    fi
done
for photo in astronaut camera coffee; do
    if [ ! -f "$photos/$photo.bmp" ]; then
        echo "make_gallery: no $photo.bmp in $photos" >&2
        exit 1
    fi
done

# Every picture: name|photo|zvpack options|zvunpack options|caption.
# A line "# Title|text" starts a section, "-" starts a new row of pictures within it.
# Each picture is converted in a process of its own, so its bytes do not depend on the
# pictures converted before it (the dithering noise runs on from file to file in a run).
entries=$(cat <<'EOF'
# Without options|Without `-scale` a picture is not scaled: it is packed from the top left of the 480x640 picture area, columns beyond 479 and lines beyond 639 are dropped, and a picture taller than 320 lines is written as a workspace of 8 tiles. The 512x512 astronaut loses its 32 rightmost columns, the 600x400 coffee cup 120; the lines below the picture show colour 1 (black).
astronaut-plain|astronaut|||`astronaut.bmp`, no options
coffee-plain|coffee|||`coffee.bmp`, no options
# Scaling into the three areas|`-scale` fits the picture into 240x160 (a single screen of 10240 bytes), 480x320 (a workspace of 4 tiles) or 480x640 pixels (8 tiles), keeping its proportions; the square astronaut becomes 160x160, 320x320 and 480x480 pixels. `-centre` places it in the middle of an area, and `-interpolate 0` samples the nearest pixel instead of blending four.
astronaut-scale1|astronaut|-scale 1||`-scale 1`: 240x160
astronaut-scale1-centre1|astronaut|-scale 1 -centre 1||`-scale 1 -centre 1`
astronaut-scale1-nearest|astronaut|-scale 1 -centre 1 -interpolate 0||`-interpolate 0`: nearest pixel
-
astronaut-scale2|astronaut|-scale 2||`-scale 2`: 480x320
astronaut-scale3|astronaut|-scale 3||`-scale 3`: 480x640
# The four palettes|`-palette` chooses the colours that zvpack matches the picture against; decode with the same `-palette` to see them as chosen. Palettes 2 and 3 are grey renderings of 0 and 1.
coffee-palette0|coffee|-scale 1 -palette 0|-palette 0|`-palette 0`: original (the default)
coffee-palette1|coffee|-scale 1 -palette 1|-palette 1|`-palette 1`: V9938
-
coffee-palette2|coffee|-scale 1 -palette 2|-palette 2|`-palette 2`: original/black and white
coffee-palette3|coffee|-scale 1 -palette 3|-palette 3|`-palette 3`: V9938/black and white
# Dithering|Every 8-pixel cell line can show only two colours. Without dithering each line takes the pair of colours that comes nearest to its pixels as they are; the first pass diffuses the error while the pair of colours is chosen, the second while the pixels are set, and `-noise` shifts the diffusion weights at random to break up regular patterns.
coffee-dither0|coffee|-scale 1 -dither 0||`-dither 0`: no dither
coffee-dither3|coffee|-scale 1 -dither 3||`-dither 3`: both passes (the default)
-
coffee-dither1|coffee|-scale 1 -dither 1||`-dither 1`: first pass only
coffee-dither2|coffee|-scale 1 -dither 2||`-dither 2`: second pass only
-
coffee-noise0|coffee|-scale 1 -noise 0||`-noise 0`: fixed weights
coffee-noise100|coffee|-scale 1 -noise 100||`-noise 100`: most noise
# Grey pictures, tone and filters|The grey camera picture matched against the grey palette 2, sharpened, smoothed and reduced to its edges by the 3x3 filters, which run after scaling; and the astronaut turned grey, or with its middle tones lifted by `-gamma`.
camera-grey|camera|-scale 1 -centre 1 -palette 2|-palette 2|`-palette 2`, no filter
camera-detail|camera|-scale 1 -centre 1 -palette 2 -filter 3|-palette 2|`-filter 3`: detail
-
camera-smooth|camera|-scale 1 -centre 1 -palette 2 -filter 1|-palette 2|`-filter 1`: smooth
camera-edges|camera|-scale 1 -centre 1 -palette 2 -filter 6|-palette 2|`-filter 6`: find edges
-
astronaut-grey|astronaut|-scale 1 -centre 1 -grey -palette 3|-palette 3|`-grey -palette 3`
astronaut-gamma|astronaut|-scale 1 -centre 1 -gamma 1.6||`-gamma 1.6`
EOF
)

work=$(mktemp -d "${TMPDIR:-/tmp}/zv-gallery.XXXXXX")
trap 'rm -rf "$work"' EXIT
for photo in astronaut camera coffee; do
    ln -s "$photos/$photo.bmp" "$work/$photo.bmp"
done
export PATH="$build:$PATH"

# Runs one conversion and its way back in the work folder; prints the two commands.
convert_entry() {
    local name=$1 photo=$2 pack_options=$3 unpack_options=$4
    local pack="zvpack${pack_options:+ $pack_options} $photo.bmp,$name.zv"
    local unpack="zvunpack${unpack_options:+ $unpack_options} $name.zv"
    (cd "$work" && $pack >"$name.pack.log" && $unpack >"$name.unpack.log")
    if ! grep -q ' Writing data\.\.\. OK$' "$work/$name.pack.log" \
        || ! grep -q '\.\.\. OK$' "$work/$name.unpack.log"; then
        echo "make_gallery: $name failed:" >&2
        cat "$work/$name.pack.log" "$work/$name.unpack.log" >&2
        exit 1
    fi
    printf '%s\n%s\n' "$pack" "$unpack"
}

# Writes every decoded bitmap of the work folder as a 4-bit PNG into the gallery.
write_pngs() {
    if /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
        /usr/bin/python3 - "$work" "$gallery" <<'EOF'
import pathlib, sys
from PIL import Image
work, gallery = map(pathlib.Path, sys.argv[1:3])
for bitmap in sorted(work.glob("*.bmp")):
    if bitmap.is_symlink():
        continue
    with Image.open(bitmap) as picture:
        picture.save(gallery / (bitmap.stem + ".png"), optimize=True, bits=4)
EOF
    elif [ -x /usr/bin/convert ]; then
        for bitmap in "$work"/*.bmp; do
            [ -L "$bitmap" ] && continue
            /usr/bin/convert "$bitmap" -strip -define png:exclude-chunks=date,time \
                "PNG8:$gallery/$(basename "$bitmap" .bmp).png"
        done
    else
        echo "make_gallery: needs Pillow for /usr/bin/python3 or /usr/bin/convert" >&2
        exit 1
    fi
}

# Table cells of one row: a caption header and the picture with its commands below.
headers=() cells=()
flush_row() {
    [ ${#cells[@]} -eq 0 ] && return
    local rule=()
    for _ in "${cells[@]}"; do rule+=("---"); done
    {
        (IFS='|'; printf '|%s|\n' "${headers[*]}")
        (IFS='|'; printf '|%s|\n' "${rule[*]}")
        (IFS='|'; printf '|%s|\n' "${cells[*]}")
        printf '\n'
    } >>"$page.new"
    headers=() cells=()
}

cat >"$page.new" <<'EOF'
# Gallery

Three photographs converted by `zvpack` and decoded back by `zvunpack`, shown at their
real size (240x160, 480x320 or 480x640 pixels). Under each picture stand the two commands
that made it, run in a folder holding the photographs; the decoded bitmap (named after the
`.zv` file, with `.bmp`) was then saved as PNG. `docs/make_gallery.sh` makes them all again.

The photographs come from the sample data of the scikit-image project: the astronaut
Eileen Collins (NASA, public domain, 512x512 pixels), a coffee cup (Rachel Michetti, CC0,
600x400) and the grey "camera" picture (Lav Varshney, CC0, 512x512, 8 bits per pixel).

EOF

mkdir -p "$gallery"
rm -f "$gallery"/*.png
while IFS='|' read -r name photo pack_options unpack_options caption; do
    case $name in
    '# '*)
        flush_row
        printf '## %s\n\n%s\n\n' "${name#\# }" "$photo" >>"$page.new"
        ;;
    -)
        flush_row
        ;;
    *)
        commands=$(convert_entry "$name" "$photo" "$pack_options" "$unpack_options")
        pack=${commands%%$'\n'*}
        unpack=${commands#*$'\n'}
        headers+=(" $caption ")
        cells+=(" ![$name](gallery/$name.png)<br>\`$pack\`<br>\`$unpack\` ")
        echo "$name"
        ;;
    esac
done <<<"$entries"
flush_row

write_pngs
mv "$page.new" "$page"
du -ch "$gallery"/*.png | tail -n 1
