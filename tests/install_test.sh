#!/bin/sh
# Installs the build into a fresh prefix and checks what a user gets there: both programs
# run from the prefix and show the version in their banner and with --version, both manual pages are
# installed gzipped with the version, render without warnings and describe every option
# that the programs' usage texts list, and both shell completions are in place, bash's found
# through XDG_DATA_DIRS.
#
# Usage: install_test.sh BUILD_DIR SOURCE_DIR CMAKE VERSION
# Exits 77 (skipped) when groff is missing.
set -u

build_dir=${1:?build directory}
source_dir=${2:?source directory}
cmake=${3:?cmake}
version=${4:?version}

if ! command -v groff >/dev/null 2>&1; then
    echo "SKIP: groff is not installed"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zv-install.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT INT TERM
prefix=$work/prefix
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The four bytes of a 32-bit value, lowest first; the octal escapes have to stand in the
# format, which is where printf expands them.
# shellcheck disable=SC2059
le32() {
    printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $((($1 >> 8) & 255)))"
    printf "\\$(printf %03o $((($1 >> 16) & 255)))\\$(printf %03o $((($1 >> 24) & 255)))"
}

# A 24-bit bitmap of 8x8 black pixels: 54 bytes of header and 8 rows of 24 bytes.
write_black_bitmap() {
    {
        printf 'BM'
        le32 246
        le32 0
        le32 54
        le32 40
        le32 8
        le32 8
        printf '\001\000\030\000'
        le32 0
        le32 192
        le32 2835
        le32 2835
        le32 0
        le32 0
        head -c 192 /dev/zero
    } >"$1"
}

# Renders a page as plain text, and fails the test on any warning.
render_page() {
    page=$1
    warnings=$(groff -ww -man -z "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
    if command -v man >/dev/null 2>&1; then
        warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "man warns about $page: $warnings"
    fi
    groff -man -Tascii -P-cbou "$page" 2>/dev/null
}

# Every option that a usage text lists must be an entry of the page's OPTIONS section.
check_options_documented() {
    usage=$1
    text=$2
    options=$(sed -n '/^OPTIONS/,/^[A-Z]/p' "$text")
    # shellcheck disable=SC2013  # option names are single words
    for option in $(grep -o '^-[a-z][a-z]*' "$usage"); do
        printf '%s\n' "$options" | grep -q -- "^ *$option\\( \\|\$\\)" \
            || fail "option $option of the usage text is missing from the page"
    done
}

if ! "$cmake" --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    fail "cmake --install failed"
    exit 1
fi

bin=$prefix/bin
man1=$(find "$prefix" -type d -path '*/man/man1' | head -n 1)
for program in zvpack zvunpack; do
    [ -x "$bin/$program" ] || fail "$bin/$program is not installed"
    if [ -z "$man1" ] || [ ! -f "$man1/$program.1.gz" ]; then
        fail "the page $program.1.gz is not installed"
    elif ! gzip -dc "$man1/$program.1.gz" | cmp -s - "$build_dir/man/$program.1"; then
        fail "the installed $program.1.gz is not the built page"
    elif ! gzip -dc "$man1/$program.1.gz" | head -n 1 | grep -q "^\.TH .* \"$program $version\" "; then
        fail "the page $program.1 does not show version $version in its title line"
    fi
    [ -f "$prefix/share/bash-completion/completions/$program" ] ||
        fail "no bash completion for $program"
done
[ -f "$prefix/share/zsh/site-functions/_zvpack" ] || fail "no zsh completion"
[ "$failures" -eq 0 ] || exit 1

cd "$work" || exit 1

# zvpack without arguments: banner, usage text, status 1.
"$bin/zvpack" </dev/null >zvpack-usage.txt
status=$?
[ "$status" -eq 1 ] || fail "zvpack without arguments exits with $status, not 1"
[ "$(head -n 1 zvpack-usage.txt)" = "zvpack: Windows bitmap to Zarvel converter" ] \
    || fail "zvpack does not print its banner first"
grep -q '^Usage: zvpack ' zvpack-usage.txt || fail "zvpack does not show its usage text"
[ "$(sed -n 2p zvpack-usage.txt)" = "zvpack $version, written by the Zarvel tools authors; free to use and share" ] ||
    fail "zvpack's credits line does not show version $version"

"$bin/zvunpack" </dev/null >zvunpack-usage.txt
status=$?
[ "$status" -eq 1 ] || fail "zvunpack without arguments exits with $status, not 1"
grep -q '^Usage: zvunpack ' zvunpack-usage.txt || fail "zvunpack does not show its usage text"
[ "$(sed -n 2p zvunpack-usage.txt)" = "zvunpack $version, written for the Zarvel display by the zvpack authors" ] ||
    fail "zvunpack's credits line does not show version $version"

# --version proves the install: the name and version alone, status 0.
for program in zvpack zvunpack; do
    shown=$("$bin/$program" --version </dev/null)
    status=$?
    [ "$status" -eq 0 ] || fail "$program --version exits with $status, not 0"
    [ "$shown" = "$program $version" ] || fail "$program --version prints \"$shown\""
done

# Under a private prefix, bash-completion finds the completion through XDG_DATA_DIRS, as the
# README sets it.
loader=/usr/share/bash-completion/bash_completion
if command -v bash >/dev/null 2>&1 && [ -f "$loader" ]; then
    for program in zvpack zvunpack; do
        found=$(XDG_DATA_DIRS="$prefix/share:/usr/local/share:/usr/share" bash -c \
            ". $loader; __load_completion $program && complete -p $program" 2>/dev/null)
        [ "$found" = "complete -F _$program $program" ] ||
            fail "bash-completion does not load $program's completion from $prefix/share: $found"
    done
fi

# zvunpack: a single screen of zeros is 240x160 pixels of colour 0 in a 19318-byte bitmap.
head -c 10240 /dev/zero >zeros.zv
"$bin/zvunpack" zeros.zv >zvunpack.log
status=$?
[ "$status" -eq 0 ] || fail "zvunpack zeros.zv exits with $status"
grep -q '^Converting zeros.zv to .*/zeros.bmp\.\.\. OK$' zvunpack.log \
    || fail "zvunpack does not report the conversion: $(cat zvunpack.log)"
if [ -f zeros.bmp ]; then
    size=$(wc -c <zeros.bmp)
    [ "$size" -eq 19318 ] || fail "zeros.bmp has $size bytes, not 19318"
    [ "$(head -c 2 zeros.bmp)" = "BM" ] || fail "zeros.bmp is not a bitmap"
    head -c 19200 /dev/zero >pixels.expected
    tail -c 19200 zeros.bmp | cmp -s - pixels.expected || fail "zeros.bmp has pixels other than 0"
else
    fail "zvunpack wrote no zeros.bmp"
fi

# zvpack and back: an 8x8 black bitmap gives a single screen, whose decoded top left
# cell line is black (colour 1) like the blank rest of the screen.
write_black_bitmap black.bmp
"$bin/zvpack" -dither 0 black.bmp,black.zv >zvpack.log
status=$?
[ "$status" -eq 0 ] || fail "zvpack black.bmp exits with $status"
grep -q '^ Writing data\.\.\. OK$' zvpack.log || fail "zvpack does not finish: $(cat zvpack.log)"
if [ -f black.zv ] && [ "$(wc -c <black.zv)" -eq 10240 ]; then
    "$bin/zvunpack" black.zv,black-back.bmp >/dev/null
    head -c 19200 /dev/zero | tr '\000' '\021' >pixels.expected
    tail -c 19200 black-back.bmp | cmp -s - pixels.expected \
        || fail "black.zv does not decode to colour 1 everywhere"
else
    fail "zvpack did not write a single screen of 10240 bytes"
fi

# The pages.
for program in zvpack zvunpack; do
    gzip -dc "$man1/$program.1.gz" >"$program.1"
    render_page "$program.1" >"$program.txt"
    grep -q '^NAME' "$program.txt" || fail "$program.1 renders without a NAME section"
    check_options_documented "$program-usage.txt" "$program.txt"
done
if command -v man >/dev/null 2>&1; then
    MANWIDTH=80 man -M "$(dirname "$man1")" 1 zvunpack 2>/dev/null | grep -q 'bgcolour' \
        || fail "man does not find zvunpack(1) under the prefix"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "install: all checks passed"
exit 0
