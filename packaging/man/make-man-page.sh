#!/usr/bin/env bash
# Writes a program's man page, compressed, from its own --help and --version
# (help2man), so that the page cannot drift from the program. For a program
# with subcommands, each command's --help becomes a subsection of COMMANDS.
#
#   make-man-page.sh PROGRAM DESCRIPTION OUT.1.gz [INCLUDE.h2m ...]
set -euo pipefail

program=$1 description=$2 out=$3
shift 3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# roff: a backslash is written \e; a line starting with . or ' would be a
# request, so it gets a zero-width escape in front.
roff_text() {
  sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}

# Subcommands as the program lists them under "Subcommands:", described
# before the sections every page shares.
includes=()
commands=$("$program" --help | awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { on = 0 }')
if [[ -n $commands ]]; then
  {
    echo "[COMMANDS]"
    for command in $commands; do
      echo ".SS \"$(basename "$program") $command\""
      echo ".nf"
      # The exit codes are listed once, in the main text.
      "$program" "$command" --help | sed '/^Exit codes:/,$d' | roff_text
      echo ".fi"
    done
  } >"$work/commands.h2m"
  includes+=(--include "$work/commands.h2m")
fi
for file in "$@"; do
  includes+=(--include "$file")
done

help2man --no-info --no-discard-stderr --name "$description" "${includes[@]}" \
  --output "$work/page.1" "$program"
# -n: no name or time stamp in the archive, so that builds are reproducible.
gzip -9n -c "$work/page.1" >"$out"
