#!/bin/bash
# Cross-builds the Windows programs with mingw-w64, unpacks them from their .zip and runs
# them under Wine, with no display, against the Linux programs: the golden cases give the
# same bytes; every load failure, a missing source, a destination in a folder that does
# not exist, a folder or an empty name as destination, and a screen file of a wrong
# length give the same lines and the same status; an existing file is replaced; a
# destination that another program holds open fails at the writing step, keeps its bytes
# and leaves no temporary; Windows paths (drive letters, both separators, "\\?\" names)
# and names outside ASCII work; a read-only destination is refused; device names (nul,
# aux, com1, con) are never read as sources, never written through a derived name, and
# written only when named after a comma; Ctrl+C during a write leaves nothing behind.
# Pictures read through the imaging component (WIC): PNG of every colour type and GIF give
# the Linux programs' Zarvel files, JPEG and TIFF Pillow's pixels within the differences
# between decoders, files cut short a read error, damaged files no fault; zvunpack writes
# 4-bit palette PNG files.
#
# Usage: windows_test.sh SOURCE_DIR BINARY_DIR CMAKE ZV_TESTS_PROGRAM ZVPACK ZVUNPACK, the
# last three the Linux build's, as absolute paths.
# Exits 77 (skipped) when mingw-w64 or Wine is missing.
set -u

source_dir=${1:?source directory}
binary_dir=${2:?binary directory}
cmake=${3:?cmake}
zv_tests=${4:?zv_tests}
linux_zvpack=${5:?zvpack}
linux_zvunpack=${6:?zvunpack}

command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || { echo "SKIP: no mingw-w64 (g++-mingw-w64-x86-64-posix)"; exit 77; }
command -v wine >/dev/null 2>&1 || { echo "SKIP: no wine"; exit 77; }
command -v python3 >/dev/null 2>&1 || { echo "SKIP: no python3"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zv-windows.XXXXXX") || exit 1
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# The wine server of this prefix only, then the folder.
trap 'wineserver -k >/dev/null 2>&1; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

seconds() { date +%s.%N; }
elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.1f} s')" "$1" "$(seconds)"; }

echo "== cross-building in $binary_dir/windows"
start=$(seconds)
windows_build="$binary_dir/windows"
generator=()
command -v ninja >/dev/null 2>&1 && [ ! -f "$windows_build/CMakeCache.txt" ] && generator=(-G Ninja)
"$cmake" -S "$source_dir" -B "$windows_build" "${generator[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
    -DZV_TESTS=OFF -DCMAKE_CXX_FLAGS=-Werror -DCMAKE_C_FLAGS=-Werror >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; echo "FAIL: the Windows build does not configure"; exit 1; }
"$cmake" --build "$windows_build" -j8 >"$work/build.log" 2>&1 ||
    { cat "$work/build.log"; echo "FAIL: the Windows build fails"; exit 1; }
zips=("$windows_build"/zvpack-*-windows-x86_64.zip)
zip=${zips[0]}
[ -f "$zip" ] || { echo "FAIL: no .zip in $windows_build"; exit 1; }
echo "built in $(elapsed "$start")"

# The programs as a user gets them: from the .zip.
mkdir "$work/release"
python3 -c "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])" "$zip" "$work/release"
releases=("$work"/release/zvpack-*)
release=${releases[0]}
for file in zvpack.exe zvunpack.exe README.md LICENSE.txt zvpack.txt zvunpack.txt \
    palettes/original.gpl palettes/v9938.pal palettes/v9938-grey.hex; do
    [ -s "$release/$file" ] || fail "the .zip holds no $file"
done
cmp -s "$source_dir/README.md" "$release/README.md" || fail "the .zip's README.md is not the project's"
# Only the system's own DLLs: the runtime is linked in, and the imaging component is
# reached through COM.
for program in zvpack zvunpack; do
    imports=$(x86_64-w64-mingw32-objdump -p "$release/$program.exe" | sed -n 's/^\tDLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort | tr '\n' ' ')
    [ "$imports" = "kernel32.dll msvcrt.dll ole32.dll " ] || fail "$program.exe imports $imports"
done

x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static -o "$work/hold_file.exe" \
    "$source_dir/tests/windows/hold_file.cpp" || { echo "FAIL: hold_file.exe does not build"; exit 1; }
# The Windows readers' pictures as the programs get them, written out to be compared.
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static -I"$source_dir" -I"$windows_build/generated" \
    -o "$work/dump_pictures.exe" "$source_dir/tests/windows/dump_pictures.cpp" \
    "$windows_build/libzv_common.a" "$windows_build/libzv_core.a" "$windows_build/libzv_signals.a" \
    -lwindowscodecs -lole32 || { echo "FAIL: dump_pictures.exe does not build"; exit 1; }

echo "== starting Wine"
start=$(seconds)
wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; echo "FAIL: wineboot"; exit 1; }
echo "wineboot -i took $(elapsed "$start")"

for program in zvpack zvunpack; do
    # shellcheck disable=SC2016 # the wrapper's own "$@"
    printf '#!/bin/sh\necho "$0" >>"%s"\nexec wine "%s" "$@"\n' "$work/runs" "$release/$program.exe" >"$work/$program"
    chmod +x "$work/$program"
done

echo "== golden cases"
start=$(seconds)
ZV_GOLDEN_ZVPACK="$work/zvpack" ZV_GOLDEN_ZVUNPACK="$work/zvunpack" \
    "$zv_tests" --gtest_filter='Photos/GoldenTest.*' --gtest_brief=1 >"$work/golden.log" 2>&1 ||
    { cat "$work/golden.log"; fail "golden cases under Wine"; }
tail -n 3 "$work/golden.log"
if grep -q "SKIPPED" "$work/golden.log"; then
    echo "(the golden cases need the shared photographs)"
else
    [ -s "$work/runs" ] || fail "the golden cases did not run the Windows programs"
    echo "$(wc -l <"$work/runs") runs of the Windows programs"
fi
echo "golden cases took $(elapsed "$start")"

# The same fixtures in a Linux folder and a Windows one; Linux lines are turned into
# Windows ones by changing the folder's name.
python3 - "$work/fixtures" <<'EOF'
import os, struct, sys
folder = sys.argv[1]
os.makedirs(folder)
def bitmap(width, height):
    row = bytes((x * 37 + y * 11) % 256 for y in range(height) for x in range(((width * 3 + 3) // 4) * 4))
    header = b'BM' + struct.pack('<IHHI', 54 + len(row), 0, 0, 54)
    return header + struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(row), 0, 0, 0, 0) + row
good = bitmap(16, 8)
files = {
    'good.bmp': good,
    'short.bmp': good[:53],
    'signature.bmp': good[:1] + b'A' + good[2:],
    'planes.bmp': good[:26] + b'\x02' + good[27:],
    'enormous.bmp': good[:18] + b'\xC0\xC6\x2D\x00\x80\x84\x1E\x00' + good[26:54],
    'compressed.bmp': good[:30] + b'\x01' + good[31:],
    'caf\u00e9 \u20ac.bmp': good,
    'screen.zv': bytes((i * 7 + 3) % 256 for i in range(10240)),
    'wrong.zv': bytes(10241),
}
for name, data in files.items():
    with open(os.path.join(folder, name), 'wb') as out:
        out.write(data)
os.makedirs(os.path.join(folder, 'folder'))
EOF
cp -a "$work/fixtures" "$work/linux"
cp -a "$work/fixtures" "$work/windows"
windows_folder="Z:$(printf '%s' "$work/windows" | tr / '\\')"
as_windows() {
    python3 -c "import sys; sys.stdout.write(sys.stdin.read().replace(sys.argv[1] + '/', sys.argv[2] + '\\\\'))" \
        "$work/linux" "$windows_folder"
}

# Runs both programs with the same arguments in their folders and compares what they print.
compare_runs() {
    local name=$1 program=$2
    shift 2
    local linux_program=$linux_zvpack
    [ "$program" = zvunpack ] && linux_program=$linux_zvunpack
    (cd "$work/linux" && "$linux_program" "$@" >"$work/linux.out" 2>"$work/linux.err" </dev/null)
    echo "status $?" >>"$work/linux.out"
    (cd "$work/windows" && "$work/$program" "$@" >"$work/windows.out" 2>"$work/windows.err" </dev/null)
    echo "status $?" >>"$work/windows.out"
    # The banner's line of picture kinds names those its build reads, which differ.
    as_windows <"$work/linux.out" | sed '/^This program supports every kind/d' >"$work/expected.out"
    as_windows <"$work/linux.err" >"$work/expected.err"
    sed -i '/^This program supports every kind/d' "$work/windows.out"
    cmp -s "$work/expected.out" "$work/windows.out" ||
        { diff "$work/expected.out" "$work/windows.out" | head -n 20; fail "$name: console text"; }
    cmp -s "$work/expected.err" "$work/windows.err" ||
        { diff "$work/expected.err" "$work/windows.err" | head -n 20; fail "$name: error text"; }
}

same_file() {
    cmp -s "$work/linux/$1" "$work/windows/$1" || fail "$2: $1 differs from the Linux one"
}

no_temporaries() {
    local left
    left=$(find "$work/windows" -name '.zv-*' | head -n 3)
    [ -z "$left" ] || fail "$1: temporaries left: $left"
}

echo "== failures and Windows paths"
compare_runs "load failures" zvpack missing.bmp short.bmp signature.bmp planes.bmp enormous.bmp \
    compressed.bmp good.bmp,good.zv
same_file good.zv "load failures"
compare_runs "destinations that cannot be opened" zvpack good.bmp,missing/out.zv good.bmp,folder good.bmp,
no_temporaries "destinations that cannot be opened"
compare_runs "a name outside ASCII" zvpack "café €.bmp"
same_file "café €.zv" "a name outside ASCII"
echo "earlier bytes" >"$work/linux/old.zv"
echo "earlier bytes" >"$work/windows/old.zv"
compare_runs "replacing a file" zvpack good.bmp,old.zv
same_file old.zv "replacing a file"
no_temporaries "replacing a file"
compare_runs "zvunpack" zvunpack missing.zv wrong.zv screen.zv,missing/out.bmp screen.zv
same_file screen.bmp "zvunpack"

# Derived names: a later source of the run with the same derived name, and a file that
# the program did not write, are refused as on Linux, with the same reasons.
for folder in linux windows; do
    cp "$work/fixtures/good.bmp" "$work/$folder/twice"
    cp "$work/fixtures/good.bmp" "$work/$folder/twice.bmp"
    cp "$work/fixtures/good.bmp" "$work/$folder/note.bmp"
    echo "a note" >"$work/$folder/note.zv"
done
compare_runs "derived names" zvpack twice.bmp twice note.bmp
same_file twice.zv "derived names"
same_file note.zv "derived names"

# Drive letter, "/" and "\" mixed, ".." and a "\\?\" name: each names good.bmp.
rm -f "$work/windows/good.zv"
for argument in "$windows_folder/folder\\..\\good.bmp" "z:$work/windows/good.bmp" \
    "\\\\?\\$windows_folder\\good.bmp"; do
    case $argument in
    '\\?\'*) expected="\\\\?\\$windows_folder\\good.zv" ;;
    z:*) expected="z:${windows_folder#Z:}\\good.zv" ;;
    *) expected="$windows_folder\\good.zv" ;;
    esac
    output=$(cd "$work/windows" && "$work/zvpack" "$argument" 2>&1)
    printf '%s\n' "$output" | grep -qxF "Converting $argument to $expected..." ||
        { printf '%s\n' "$output" | grep -a Converting; fail "the destination of $argument"; }
    printf '%s\n' "$output" | grep -qxF " Writing data... OK" || fail "writing through $argument"
    same_file good.zv "$argument"
    rm -f "$work/windows/good.zv"
done

# A read-only destination is refused at the opening step (root on Linux may write it).
echo "earlier bytes" >"$work/windows/read-only.zv"
chmod a-w "$work/windows/read-only.zv"
(cd "$work/windows" && "$work/zvpack" good.bmp,read-only.zv >"$work/windows.out" 2>"$work/windows.err")
tail -n 1 "$work/windows.out" | grep -qxF " Opening read-only.zv... FAILED" ||
    fail "a read-only destination is not refused at the opening step"
grep -qxF "zvpack: cannot write read-only.zv: Permission denied" "$work/windows.err" ||
    fail "a read-only destination's reason: $(cat "$work/windows.err")"
[ "$(cat "$work/windows/read-only.zv")" = "earlier bytes" ] || fail "the read-only destination lost its bytes"

# A server share keeps its form; Wine has none to read.
output=$(cd "$work/windows" && "$work/zvpack" '\\server\share/pic.bmp' 2>&1)
printf '%s\n' "$output" | grep -qxF 'Converting \\server\share/pic.bmp to \\server\share\pic.zv...' ||
    { printf '%s\n' "$output" | grep -a Converting; fail "the destination of a server share"; }

# Another program holds the destination open, as a viewer might.
echo "earlier bytes" >"$work/windows/held.zv"
mkfifo "$work/hold"
(cd "$work/windows" && wine "$work/hold_file.exe" held.zv <"$work/hold" >"$work/held.txt" 2>&1) &
holder=$!
exec 3>"$work/hold"
for _ in $(seq 100); do
    grep -q held "$work/held.txt" 2>/dev/null && break
    sleep 0.1
done
grep -q held "$work/held.txt" || fail "hold_file.exe did not take held.zv"
output=$(cd "$work/windows" && "$work/zvpack" good.bmp,held.zv 2>&1)
exec 3>&-
wait "$holder"
case $output in
*" Opening held.zv... OK
 Writing data... FAILED
zvpack: 1 of 1 file failed") ;;
*) printf '%s\n' "$output" | tail -n 3; fail "a destination held open does not fail at the writing step" ;;
esac
[ "$(cat "$work/windows/held.zv")" = "earlier bytes" ] || fail "the held destination lost its bytes"
no_temporaries "a destination held open"

# Device names. Sources that open a device are refused before anything is read (reading
# AUX or COM1 waits for ever); a derived name that Windows' rule makes a device name (COM0
# and LPT0 are files to Wine, devices to the rule) is refused at the opening step; a device
# named after a comma is written to, and no file of that name appears.
mkdir "$work/devices"
cp "$work/fixtures/good.bmp" "$work/fixtures/screen.zv" "$work/devices/"
for name in nul.bmp aux.bmp com1.bmp CON; do
    cp "$work/fixtures/good.bmp" "$work/devices/$name"
    output=$(cd "$work/devices" && timeout 60 "$work/zvpack" "$name" 2>"$work/windows.err")
    printf '%s\n' "$output" | tail -n 1 | grep -qxF " Loading bitmap file... FAILED: Can't open file" ||
        { printf '%s\n' "$output" | tail -n 2; fail "the device source $name is not refused"; }
    grep -qxF "zvpack: cannot read $name: it is a device" "$work/windows.err" ||
        fail "the device source $name's reason: $(cat "$work/windows.err")"
done
cp "$work/fixtures/screen.zv" "$work/devices/aux.zv"
output=$(cd "$work/devices" && timeout 60 "$work/zvunpack" aux.zv 2>"$work/windows.err")
printf '%s\n' "$output" | grep -q "aux.bmp... FAILED: File not found$" ||
    { printf '%s\n' "$output" | tail -n 1; fail "zvunpack reads the device source aux.zv"; }
grep -qxF "zvunpack: cannot read aux.zv: it is a device" "$work/windows.err" ||
    fail "zvunpack's reason for aux.zv: $(cat "$work/windows.err")"
devices_folder="Z:$(printf '%s' "$work/devices" | tr / '\\')"
cp "$work/fixtures/good.bmp" "$work/devices/com0.bmp"
output=$(cd "$work/devices" && timeout 60 "$work/zvpack" com0.bmp 2>"$work/windows.err")
printf '%s\n' "$output" | tail -n 1 | grep -qxF " Opening $devices_folder\\com0.zv... FAILED" ||
    { printf '%s\n' "$output" | tail -n 2; fail "the derived device name com0.zv is not refused"; }
grep -qxF "zvpack: cannot write $devices_folder\\com0.zv: it is a device name (to write to the device, name it after a comma)" \
    "$work/windows.err" || fail "the derived device name's reason: $(cat "$work/windows.err")"
cp "$work/fixtures/screen.zv" "$work/devices/lpt0.zv"
output=$(cd "$work/devices" && timeout 60 "$work/zvunpack" lpt0.zv 2>"$work/windows.err")
printf '%s\n' "$output" | grep -q "lpt0.bmp... FAILED: Cannot open output file$" ||
    { printf '%s\n' "$output" | tail -n 1; fail "zvunpack's derived device name lpt0.bmp is not refused"; }
for destination in nul.zv NUL; do
    output=$(cd "$work/devices" && timeout 60 "$work/zvpack" "good.bmp,$destination" 2>&1)
    printf '%s\n' "$output" | tail -n 1 | grep -qxF " Writing data... OK" ||
        { printf '%s\n' "$output" | tail -n 2; fail "the device named $destination is not written to"; }
done
left=$(cd "$work/devices" && ls | grep -vxE 'good.bmp|screen.zv|nul.bmp|aux.bmp|com1.bmp|CON|aux.zv|com0.bmp|lpt0.zv')
[ -z "$left" ] || fail "device names left files: $left"

# Ctrl+C while the temporary exists: zvpack is held there by a console pipe of one page
# that fills exactly when " Writing data... " is printed, interrupted, then let go.
mkdir "$work/interrupt"
cp "$work/fixtures/good.bmp" "$work/interrupt/"
python3 - "$release/zvpack.exe" "$work/interrupt" <<'EOF' || fail "Ctrl+C during a write"
import fcntl, os, signal, subprocess, sys, time
program, folder = sys.argv[1], sys.argv[2]
F_SETPIPE_SZ = 1031
PAGE = 4096
WRITING = b"OK\n Writing data... "

def start(arguments, stdout):
    return subprocess.Popen(["wine", program] + arguments, cwd=folder, stdout=stdout,
                            stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)

def temporaries():
    return [name for name in os.listdir(folder) if name.startswith(".zv-")]

# The console text before the writing step, with a destination name that pads it.
def arguments_and_length(pad):
    arguments = ["missing.bmp," + "p" * pad, "good.bmp,out.zv"]
    text = start(arguments, subprocess.PIPE).communicate()[0]
    os.remove(os.path.join(folder, "out.zv"))
    return arguments, text.index(WRITING)

_, length = arguments_and_length(1)
arguments, length = arguments_and_length(1 + PAGE - length)
assert PAGE - len(WRITING) < length <= PAGE, length
read_end, write_end = os.pipe()
fcntl.fcntl(write_end, F_SETPIPE_SZ, PAGE)
process = start(arguments, write_end)
os.close(write_end)
for _ in range(400):
    if temporaries():
        break
    time.sleep(0.05)
if not temporaries():
    sys.exit("no temporary appeared")
time.sleep(0.3)
process.send_signal(signal.SIGINT)
time.sleep(1)
os.read(read_end, 2 * PAGE)
status = process.wait(timeout=60)
left = sorted(temporaries() + [name for name in os.listdir(folder) if name == "out.zv"])
# STATUS_CONTROL_C_EXIT, of which Wine passes on the low byte.
if status != 0xC000013A & 0xFF or left:
    sys.exit(f"status {status}, left behind: {left}")
EOF

# Pictures through the imaging component. PNG and GIF give the Linux programs' bytes; JPEG
# and TIFF are compared with Pillow's decodes (libjpeg-turbo's for JPEG); files cut short
# give the Linux programs' lines. Pillow runs under the system's Python, as elsewhere.
echo "== pictures through WIC"
start=$(seconds)
pillow=/usr/bin/python3
if ! "$pillow" -c "import PIL" 2>/dev/null; then
    echo "(the pictures need Pillow: python3-pil)"
else
    mkdir -p "$work/pictures/gif"
    "$pillow" "$source_dir/tests/make_wic_pictures.py" "$work/pictures" >"$work/pictures.txt" ||
        fail "make_wic_pictures.py"
    "$pillow" "$source_dir/tests/make_gif_pictures.py" "$work/pictures/gif" >/dev/null ||
        fail "make_gif_pictures.py"
    mv "$work"/pictures/gif/*.gif "$work/pictures/"
    head -c 100 "$work/pictures/opaque.gif" >"$work/pictures/cut_opaque.gif"
    echo "cut cut_opaque.gif" >>"$work/pictures.txt"
    same_bytes=() decoded=() cut=() cut_linux=() declared=()
    for name in "$work"/pictures/*.gif; do
        case $name in */cut_* | */declared_*) ;; *) same_bytes+=("$(basename "$name")") ;; esac
    done
    while read -r kind name; do
        case $kind in
        png) same_bytes+=("$name") ;;
        jpeg | tiff) decoded+=("$name") ;;
        declared) declared+=("$name") ;;
        cut) cut+=("$name") ;;
        esac
        # The Linux programs do not read TIFF.
        [ "$kind" = cut ] && [ "${name%.tif}" = "$name" ] && cut_linux+=("$name")
    done <"$work/pictures.txt"
    for folder in linux windows; do cp "$work"/pictures/*.* "$work/$folder/"; done
    compare_runs "PNG and GIF" zvpack "${same_bytes[@]}" "${cut_linux[@]}" "${declared[@]}"
    for name in "${same_bytes[@]}"; do same_file "${name%.*}.zv" "PNG and GIF"; done
    echo "${#same_bytes[@]} PNG and GIF files, ${#decoded[@]} JPEG and TIFF, ${#cut[@]} cut short, ${#declared[@]} declaring too much"
    (cd "$work/windows" && wine "$work/dump_pictures.exe" "${decoded[@]}" "${cut[@]}") ||
        fail "dump_pictures.exe"
    "$pillow" - "$work/windows" "${decoded[@]}" "${cut[@]}" <<'EOF' || fail "JPEG and TIFF through WIC"
import os, sys
from PIL import Image, ImageOps
folder, names = sys.argv[1], sys.argv[2:]
failed = False
for name in names:
    with open(os.path.join(folder, name + ".dump"), "rb") as dump:
        data = dump.read()
    first = data[: data.index(b"\n")].decode()
    if name.startswith("cut_"):
        if first != "status -2":
            print(f"{name}: {first}, not a read error")
            failed = True
        continue
    width, height, alpha = map(int, first.split())
    with Image.open(os.path.join(folder, name)) as opened:
        expected = ImageOps.exif_transpose(opened)
        expected_alpha = "A" in expected.mode
        expected = expected.convert("RGB")
    if expected.size != (width, height) or alpha != expected_alpha:
        print(f"{name}: {width}x{height} alpha {alpha}, Pillow {expected.size} alpha {expected_alpha}")
        failed = True
        continue
    bgr = data[len(first) + 1 : len(first) + 1 + 3 * width * height]
    rgb = expected.tobytes()
    differences = [abs(bgr[i - i % 3 + 2 - i % 3] - rgb[i]) for i in range(len(rgb))]
    largest = max(differences)
    far = sum(d > 16 for d in differences) / len(differences)
    # Decoders agree within 1 on files without chroma subsampling; where chroma is
    # subsampled they differ in how they spread it, most at colour edges.
    subsampled = name == "colour420.jpg"
    if (not subsampled and largest > 1) or (subsampled and far >= 0.01):
        print(f"{name}: differs by up to {largest}, by more than 16 on {far:.2%}")
        failed = True
sys.exit(1 if failed else 0)
EOF
    # Damaged files (bytes changed, files cut anywhere) fault neither the header checks
    # nor WIC: every one is read or refused. The parsers here cannot be fuzzed on Linux.
    mkdir "$work/damaged"
    "$pillow" - "$work/pictures" "$work/damaged" <<'EOF' || fail "damaging the pictures"
import os, random, sys
source, folder = sys.argv[1:]
rng = random.Random(37)
names = sorted(n for n in os.listdir(source) if n.endswith((".png", ".jpg", ".gif", ".tif")))
for count in range(300):
    name = rng.choice(names)
    data = bytearray(open(os.path.join(source, name), "rb").read())
    for _ in range(rng.randint(1, 8)):
        data[rng.randrange(len(data))] = rng.choice([rng.randrange(256), 0xFF, 0])
    if rng.random() < 0.3:
        data = data[: rng.randrange(8, len(data))]
    with open(os.path.join(folder, f"{count:03d}-{name}"), "wb") as out:
        out.write(data)
EOF
    (cd "$work/damaged" && timeout 300 wine "$work/dump_pictures.exe" ./* >"$work/damaged.log" 2>&1) ||
        { head -n 5 "$work/damaged.log"; fail "damaged pictures"; }
    [ "$(find "$work/damaged" -name '*.dump' | wc -l)" -eq 300 ] || fail "damaged pictures: dumps missing"
    # Without a WebP codec (Wine has none), WebP is a kind the build does not read.
    output=$(cd "$work/windows" && "$work/zvpack" picture.webp 2>&1)
    printf '%s\n' "$output" | grep -qxF " Loading bitmap file... FAILED: Incompatible file type" ||
        { printf '%s\n' "$output" | tail -n 2; fail "WebP without a codec"; }
    # zvunpack's PNG: a 4-bit palette file, colour 0 transparent, as the Linux one.
    compare_runs "zvunpack's PNG" zvunpack screen.zv,screen.png
    "$pillow" - "$work/linux/screen.png" "$work/windows/screen.png" <<'EOF' || fail "zvunpack's PNG"
import sys
from PIL import Image
windows = open(sys.argv[2], "rb").read()
# IHDR: bit depth 4, colour type 3 (palette).
if windows[24:26] != b"\x04\x03":
    sys.exit(f"bit depth and colour type {windows[24]} {windows[25]}")
with Image.open(sys.argv[1]) as linux, Image.open(sys.argv[2]) as ours:
    if ours.info.get("transparency") != 0 or linux.getpalette()[:48] != ours.getpalette()[:48]:
        sys.exit(f"palette or transparency: {ours.info}")
    if linux.tobytes() != ours.tobytes():
        sys.exit("the pixels differ")
EOF
fi
echo "pictures took $(elapsed "$start")"

if [ "$failures" -ne 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "The Windows programs under Wine agree with the Linux ones."
