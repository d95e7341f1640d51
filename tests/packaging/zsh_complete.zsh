#!/usr/bin/zsh -f
# What zsh's own completion system offers for a command line: an interactive
# zsh in a pseudo-terminal loads the completion from DIR, is given the line
# and a Tab, and each match it would add is written down as it is added.
#   zsh_complete.zsh DIR LINE    prints the matches, sorted, one per line
emulate -L zsh
zmodload zsh/zpty || exit 2
dir=$1 line=$2
out=$(mktemp) || exit 2
trap 'rm -f $out; zpty -d complete 2>/dev/null' EXIT

zpty complete zsh -f -i
# One line, so that the first prompt comes when all of it has run (the
# prompt's text is "ready> ", its echo is not). compadd as the completion
# functions call it, noting what it adds.
zpty -w complete "PS1='rea''dy> '; fpath=(${(q)dir} \$fpath); autoload -Uz compinit && compinit -u -D; compadd() { if (( \${@[(I)-[OAD]*]} )); then builtin compadd \"\$@\"; return; fi; local -a hits; builtin compadd -O hits \"\$@\"; print -rl -- \$hits >>${(q)out}; builtin compadd \"\$@\"; }"
# Typed only once the line editor waits for it: it drops earlier input.
zpty -r -m complete seen '*ready> *' || exit 2
zpty -w -n complete "$line"$'\t'
# Then the line is dropped and a marker asked for: once it is printed, the
# completion has run.
zpty -w complete $'\C-u'"print marker-\$((6*7))"
zpty -r -m complete seen '*marker-42*' || exit 2
sort -u $out
