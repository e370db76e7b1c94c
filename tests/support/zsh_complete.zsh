# Prints, one a line, the candidates that zsh's completion offers for a command line,
# each followed by a bar and the description shown beside it, if any. Runs an interactive
# zsh on a pseudo-terminal, wide enough for whole descriptions, with the completion
# functions of FOLDER first in its fpath, types the line and a Tab, and records every
# candidate added.
#
# Usage: zsh -f zsh_complete.zsh FOLDER LINE
# Exits 2 when no pseudo-terminal can be had.
zmodload zsh/zpty || exit 1
zpty completing zsh -f -i || exit 2
zpty -w completing "PROMPT=''; stty columns 300; fpath=(${(q)1} \$fpath); autoload -U compinit; compinit -u -D"
# The markers are written split in two, so that the echo of these lines never matches.
zpty -w completing 'compadd() {
  if (( ${@[(I)-[OAD]]} )); then builtin compadd "$@"; return; fi
  local -a hits descriptions; local d=${@[(I)-d]} i
  (( d )) && descriptions=("${(@P)${@[d + 1]}}")
  builtin compadd -A hits "$@"
  for i in {1..$#hits}; do print -r -- "CANDI""DATE:$hits[i]|${descriptions[i]#*-- }"; done
  builtin compadd "$@"
}'
zpty -w completing 'completion-done() { print -r -- "COMPLETION""-DONE"; }; comppostfuncs=(completion-done)'
zpty -w completing 'bindkey "^I" complete-word'
zpty -w completing "$2"$'\t'
zpty -r completing output '*COMPLETION-DONE*' || exit 1
zpty -d completing
print -r -- "${output//$'\r'/}" | sed -n 's/.*CANDIDATE://p'
