# Bash completion of zvpack and zvunpack: every option, the values of the options that
# take one of a few (and palette files for -palette), and the files each program reads (bitmaps for zvpack, Zarvel files
# for zvunpack). After the comma of "source,dest" any name completes the destination.
# Installed under both programs' names, since bash-completion loads a command's file by
# the command's name.

# Completes the current word from the caller's tables: `values` maps every option that
# takes a value to the values offered (none for a free number), `switches` lists the
# options without one, `sources` is the extended pattern of the files read.
_zv_complete() {
    # shellcheck disable=SC2034  # _init_completion sets all four
    local cur prev words cword
    _init_completion || return

    # An option's value is always the next word, even one that begins with "-".
    local i=1
    while ((i < cword)); do
        if [[ -n ${words[i]} && -v values[${words[i]}] ]]; then
            if ((i + 1 == cword)); then
                mapfile -t COMPREPLY < <(compgen -W "${values[${words[i]}]}" -- "$cur")
                # A palette is a number or a palette file.
                [[ ${words[i]} == -palette ]] && _filedir '@(gpl|GPL|pal|PAL|hex|HEX)'
                return
            fi
            ((i += 2))
        else
            ((i += 1))
        fi
    done

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${!values[*]} $switches" -- "$cur")
    elif [[ $cur == *,* ]]; then
        _zv_complete_destination
    else
        _filedir "$sources"
    fi
}

# The destination after the first comma: any file or folder name, folders with their "/".
_zv_complete_destination() {
    local source=${cur%%,*} name
    local IFS=$'\n'
    COMPREPLY=()
    for name in $(compgen -f -- "${cur#*,}"); do
        [[ -d $name ]] && name+=/
        COMPREPLY+=("$source,$name")
    done
    if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == */ ]]; then
        compopt -o nospace
    fi
}

_zvpack() {
    local -A values=(
        [-palette]='0 1 2 3' [-dither]='0 1 2 3' [-weight]='' [-noise]=''
        [-centre]='0 1 2 3' [-scale]='0 1 2 3' [-interpolate]='0 1' [-gamma]=''
        [-brightness]='' [-filter]='0 1 2 3 4 5 6 7' [-refine]='0 4 8 16')
    local switches='-grey -debug -quiet --help --version'
    local sources='@([bB][mM][pP]|[pP][nN][gG]|[jJ][pP]?([eE])[gG]|[wW][eE][bB][pP]|[gG][iI][fF])'
    _zv_complete
}

_zvunpack() {
    local -A values=([-palette]='0 1 2 3' [-bgcolour]='1 2 3 4 5 6 7 8 9 10 11 12 13 14 15'
        [-format]='png bmp')
    local switches='-quiet --help --version'
    local sources='@(zv|ZV)'
    _zv_complete
}

complete -F _zvpack zvpack
complete -F _zvunpack zvunpack
