#!/bin/sh
# Runs the README's failure-checking script, as it stands there, in folders of bitmaps:
# it must exit with 0 only when every bitmap was converted, and with 1 when zvpack is not
# installed, when zvpack shows its usage text, or when a file fails.
#
# Usage: readme_script_test.sh SOURCE_DIR ZVPACK (an absolute path)
set -u
shell=$(command -v sh)

source_dir=${1:?source directory}
zvpack=${2:?zvpack}

work=$(mktemp -d "${TMPDIR:-/tmp}/zv-readme.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT INT TERM
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The README's block that starts with "touch .stamp".
awk '/^```sh$/ { block = ""; inside = 1; next }
     /^```$/ { if (inside && block ~ /^touch \.stamp\n/) printf "%s", block; inside = 0; next }
     inside { block = block $0 "\n" }' "$source_dir/README.md" >"$work/check.sh"
grep -q '^zvpack ' "$work/check.sh" || { echo "FAIL: no failure-checking script in README.md"; exit 1; }

# Only the tools the script uses, so that no other zvpack is found.
mkdir "$work/tools"
for tool in touch grep awk; do
    ln -s "$(command -v "$tool")" "$work/tools/$tool"
done
mkdir "$work/installed" "$work/mistyped"
ln -s "$zvpack" "$work/installed/zvpack"
printf '#!/bin/sh\nexec "%s" -scael "$@"\n' "$zvpack" >"$work/mistyped/zvpack"
chmod +x "$work/mistyped/zvpack"

# Runs the script in a new folder holding the named sample copies and a bitmap of text
# for "notes.bmp"; prints the exit status and leaves the error output in stderr.txt.
run_check() {
    path=$1
    shift
    folder=$(mktemp -d "$work/run.XXXXXX")
    for name in "$@"; do
        if [ "$name" = notes.bmp ]; then
            echo "not a picture" >"$folder/$name"
        else
            cp "$source_dir/examples/astronaut.bmp" "$folder/$name"
        fi
    done
    (cd "$folder" && PATH=$path "$shell" "$work/check.sh" >/dev/null 2>"$work/stderr.txt")
    echo $?
}

status=$(run_check "$work/installed:$work/tools" a.bmp b.bmp)
[ "$status" -eq 0 ] || fail "two good bitmaps: status $status: $(cat "$work/stderr.txt")"

status=$(run_check "$work/tools" a.bmp)
[ "$status" -eq 1 ] || fail "zvpack not installed: status $status"
grep -q "exit status 127" "$work/stderr.txt" || fail "zvpack not installed: $(cat "$work/stderr.txt")"

status=$(run_check "$work/mistyped:$work/tools" a.bmp)
[ "$status" -eq 1 ] || fail "usage text: status $status"
grep -q "exit status 1$" "$work/stderr.txt" || fail "usage text: $(cat "$work/stderr.txt")"

status=$(run_check "$work/installed:$work/tools" a.bmp notes.bmp)
[ "$status" -eq 1 ] || fail "a failed file: status $status"
grep -q "^not converted: ./notes.bmp$" "$work/stderr.txt" || fail "a failed file is not named"
grep -q "^ Loading bitmap file... FAILED: " "$work/stderr.txt" || fail "the failed step is not shown"
grep -q "a.bmp" "$work/stderr.txt" && fail "the converted file is reported: $(cat "$work/stderr.txt")"

[ "$failures" -eq 0 ] || exit 1
echo "readme script: all checks passed"
