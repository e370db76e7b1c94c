#!/usr/bin/env bash
# Installs the build into a fresh prefix and runs bash's completion, as bash-completion
# loads it from there, and zsh's, from the installed folder, over partial command lines of
# both programs, comparing the candidates with the ones a user should be offered, and
# zsh's descriptions of a few of them.
#
# Usage: completion_test.sh BUILD_DIR SOURCE_DIR CMAKE
# Exits 77 (skipped) when bash-completion is missing; without zsh, or without a
# pseudo-terminal for it (a chroot without /dev/pts), only bash is checked.
set -u

build_dir=${1:?build directory}
source_dir=$(cd "${2:?source directory}" && pwd) || exit 1
cmake=${3:?cmake}
bash_completion=/usr/share/bash-completion/bash_completion

if [ ! -r "$bash_completion" ]; then
    echo "SKIP: bash-completion is not installed"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zv-completion.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT INT TERM
prefix=$work/prefix
if ! "$cmake" --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    echo "FAIL: cmake --install failed"
    exit 1
fi

mkdir "$work/pictures" "$work/pictures/sub" "$work/home"
cd "$work/pictures" || exit 1
touch a.bmp b.BMP c.zv d.ZV f.png g.JPG h.jpeg i.webp j.GIF notes.txt sub/e.bmp p.gpl q.HEX

# Each case: the command line up to the cursor, a bar, and the candidates in sorted order.
cases='zvpack -|--help --version -brightness -centre -debug -dither -filter -gamma -grey -interpolate -noise -palette -quiet -refine -scale -weight
zvpack -pa|-palette
zvpack -d|-debug -dither
zvpack -palette |0 1 2 3 p.gpl q.HEX sub
zvpack -scale 2 -filter |0 1 2 3 4 5 6 7
zvpack -interpolate |0 1
zvpack -noise |
zvpack -weight -palette |a.bmp b.BMP f.png g.JPG h.jpeg i.webp j.GIF sub
zvpack -grey |a.bmp b.BMP f.png g.JPG h.jpeg i.webp j.GIF sub
zvpack s|sub
zvpack a.bmp,|a.bmp,a.bmp a.bmp,b.BMP a.bmp,c.zv a.bmp,d.ZV a.bmp,f.png a.bmp,g.JPG a.bmp,h.jpeg a.bmp,i.webp a.bmp,j.GIF a.bmp,notes.txt a.bmp,p.gpl a.bmp,q.HEX a.bmp,sub/
zvpack a.bmp,sub/|a.bmp,sub/e.bmp
zvunpack -|--help --version -bgcolour -format -palette -quiet
zvunpack -format |bmp png
zvunpack -bgcolour 1|1 10 11 12 13 14 15
zvunpack -palette |0 1 2 3 p.gpl q.HEX sub
zvunpack |c.zv d.ZV sub
zvunpack c.zv,n|c.zv,notes.txt'

# Runs in a clean bash that loads bash-completion and, through it, the installed files.
# shellcheck disable=SC2016  # the script expands its own variables
env -i HOME="$work/home" PATH="$prefix/bin:/usr/bin:/bin" XDG_DATA_DIRS="$prefix/share" \
    CASES="$cases" BASH_COMPLETION="$bash_completion" bash --norc --noprofile -c '
. "$BASH_COMPLETION"
# compopt only works while readline is completing; what it would set is not checked here.
compopt() { :; }

# The candidates for a command line, as readline would ask for them with the cursor at
# its end.
candidates() {
    local line=$1 compspec function
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    compspec=$(complete -p "${COMP_WORDS[0]}" 2>/dev/null) || return 1
    function=${compspec##*-F }
    function=${function%% *}
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd " " -
}

failures=0
for program in zvpack zvunpack; do
    if ! __load_completion "$program"; then
        echo "FAIL: bash-completion finds no completion for $program under the prefix"
        failures=$((failures + 1))
    fi
done
while IFS="|" read -r line expected; do
    got=$(candidates "$line")
    if [[ $got != "$expected" ]]; then
        echo "FAIL: \"$line\" completes to \"$got\", not \"$expected\""
        failures=$((failures + 1))
    fi
done <<<"$CASES"
exit $((failures != 0))
'
status=$?

zsh_cases='zvpack -|--help --version -brightness -centre -debug -dither -filter -gamma -grey -interpolate -noise -palette -quiet -refine -scale -weight
zvpack -palette |0 1 2 3 p.gpl q.HEX sub
zvpack -filter |0 1 2 3 4 5 6 7
zvpack -grey |a.bmp b.BMP f.png g.JPG h.jpeg i.webp j.GIF sub
zvpack sub/|e.bmp
zvpack a.bmp,|a.bmp b.BMP c.zv d.ZV f.png g.JPG h.jpeg i.webp j.GIF notes.txt p.gpl q.HEX sub
zvunpack -|--help --version -bgcolour -format -palette -quiet
zvunpack -bgcolour |1 10 11 12 13 14 15 2 3 4 5 6 7 8 9
zvunpack |c.zv d.ZV sub'
# Each: the command line, a candidate, and its description.
zsh_descriptions='zvpack -|-grey|convert the picture to greyscale first
zvpack -|-debug|write GAMMA.bmp, BRIGHT.bmp, GREY.bmp, SCALE.bmp and FILTER.bmp to the current folder
zvpack -palette |1|V9938
zvpack -scale |2|fit into 480x320
zvpack -filter |6|find edges
zvunpack -|-bgcolour|palette entry in which colour 0 is shown (1)'

zsh_folder=$(find "$prefix/share/zsh" -name _zvpack -printf '%h\n' 2>/dev/null | head -n 1)
zsh_complete() {
    HOME="$work/home" timeout 20 zsh -f "$source_dir/tests/support/zsh_complete.zsh" "$zsh_folder" "$1"
}
if [ -z "$zsh_folder" ]; then
    echo "FAIL: no zsh completion is installed"
    status=1
elif ! command -v zsh >/dev/null 2>&1; then
    echo "zsh is not installed: its completion is not checked"
elif ! zsh -fc 'zmodload zsh/zpty && zpty probe true' 2>/dev/null; then
    echo "no pseudo-terminal for zsh: its completion is not checked"
else
    while IFS="|" read -r line expected; do
        got=$(zsh_complete "$line" | cut -d "|" -f 1 | LC_ALL=C sort | paste -sd " " -)
        if [ "$got" != "$expected" ]; then
            echo "FAIL: zsh completes \"$line\" to \"$got\", not \"$expected\""
            status=1
        fi
    done <<<"$zsh_cases"
    while IFS="|" read -r line candidate description; do
        if ! zsh_complete "$line" | grep -qxF -- "$candidate|$description"; then
            echo "FAIL: zsh does not describe $candidate of \"$line\" as \"$description\""
            status=1
        fi
    done <<<"$zsh_descriptions"
fi

[ "$status" -eq 0 ] && echo "completion: all checks passed"
exit "$status"
