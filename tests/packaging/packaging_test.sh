#!/usr/bin/env bash
# packaging_test.sh SOURCE_DIR BUILD_DIR CLI_DIR
set -uo pipefail
source_dir=$1 build_dir=$2 cli_dir=$3
export PATH="$cli_dir:$PATH"
failures=0

check() {  # what, command...
  local what=$1
  shift
  if ! output=$("$@" 2>&1); then
    echo "FAIL: $what"
    echo "$output" | sed 's/^/  /'
    failures=$((failures + 1))
  fi
}

expect_eq() {  # what, expected, actual
  if [[ $2 != "$3" ]]; then
    echo "FAIL: $1"
    echo "  expected: $2"
    echo "  actual:   $3"
    failures=$((failures + 1))
  fi
}

check "desktop entry is valid" desktop-file-validate "$source_dir/src/res/marovel.desktop"
check "AppStream metadata is valid" appstreamcli validate --no-net \
  "$build_dir/src/app/io.github.marovel.Marovel.metainfo.xml"

# Each man page renders, and marovel-cli's names every command with every
# option its --help gives, and every exit code.
for page in marovel marovel-cli marovel-hubsim; do
  check "man page of $page renders" bash -c \
    "zcat '$build_dir/packaging/$page.1.gz' | MANWIDTH=200 man -l - >/dev/null"
done
rendered=$(zcat "$build_dir/packaging/marovel-cli.1.gz" | MANWIDTH=200 LC_ALL=C.UTF-8 man -l - 2>/dev/null)
commands=$(marovel-cli --help | awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { on = 0 }')
expect_eq "marovel-cli lists its commands" "ports read write diff reset factory provision units" "$(echo $commands)"
for command in $commands; do
  section=$(awk -v head="   marovel-cli $command" '$0 == head { on = 1; next } /^   marovel-cli / { on = 0 } /^[A-Z]/ { on = 0 } on' <<<"$rendered")
  for option in $(marovel-cli "$command" --help | sed '/^Exit codes:/,$d' |
    grep -oE -- '--[a-z][a-z-]+' | sort -u); do
    grep -q -- "$option" <<<"$section" || {
      echo "FAIL: man page: marovel-cli $command lacks $option"
      failures=$((failures + 1))
    }
  done
done
for code in 0 1 2 3 4 5 6 130; do
  grep -qE "^ +$code +[a-z]" <<<"$rendered" || {
    echo "FAIL: man page lacks exit code $code"
    failures=$((failures + 1))
  }
done
grep -q 'usermod -aG dialout' <<<"$rendered" || {
  echo "FAIL: man page does not tell how to join the port's group"
  failures=$((failures + 1))
}

# Completion: what each shell's own completion system offers for a command
# line, the last word being completed; sorted, space-separated.
offered() {  # shell, line
  local line=$2
  case $1 in
    bash)
      local -a words
      read -r -a words <<<"$line"
      [[ $line == *' ' ]] && words+=('')
      bash -c '
        source /usr/share/bash-completion/bash_completion
        source "$0"
        COMP_WORDS=("$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE="${COMP_WORDS[*]}"
        COMP_POINT=${#COMP_LINE}
        _marovel_cli
        printf "%s\n" "${COMPREPLY[@]}"
      ' "$source_dir/packaging/completion/marovel-cli" "${words[@]}"
      ;;
    zsh) timeout 30 zsh -f "$source_dir/tests/packaging/zsh_complete.zsh" \
      "$source_dir/packaging/completion" "$line" ;;
    fish) fish --no-config -c 'source $argv[1]; complete -C $argv[2]' \
      "$source_dir/packaging/completion/marovel-cli.fish" "$line" | cut -f1 ;;
  esac | LC_ALL=C sort -u | tr '\n' ' '
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/hub.json" "$scratch/notes.txt"
ports=$(marovel-cli ports --json | python3 -c '
import json, sys
for p in json.load(sys.stdin)["ports"]:
    for key in ("path", "by_id"):
        if p[key]:
            print(p[key])' | LC_ALL=C sort | tr '\n' ' ')
# what | line | what bash offers | zsh | fish (when it differs from bash's)
while IFS='|' read -r what line expected_bash expected_zsh expected_fish; do
  expected_zsh=${expected_zsh:-$expected_bash} expected_fish=${expected_fish:-$expected_bash}
  for shell in bash zsh fish; do
    expected=expected_$shell
    expect_eq "$shell: $what" "${!expected}" "$(offered "$shell" "$line")"
  done
done <<CASES
commands|marovel-cli re|read reset 
options of read|marovel-cli read --fo|--format 
options of provision|marovel-cli provision --co|--config --count 
formats|marovel-cli read --format |hex json text 
results|marovel-cli units --result |failed interrupted unchanged written 
profiles for write|marovel-cli write $scratch/|$scratch/hub.json |hub.json |
ports for --port|marovel-cli read --port |$ports
CASES

if ((failures > 0)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "packaging: all checks passed"
