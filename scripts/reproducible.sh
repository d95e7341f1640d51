#!/usr/bin/env bash
# Shows that two builds of one tree give the same packages, byte for byte:
# the Debian packages (build-pkg/, from package.sh) and the Windows zip
# (build-win/unsigned/, from windows.sh, before it is signed) are built a second time from a copy of the
# tree in another folder (build-repro/src), later, with other file times
# (the copy's), another umask and another time zone, only the programs and
# no tests; then each pair is compared with cmp. A first build that is
# missing or was made from another tree is made again first.
#   scripts/reproducible.sh [deb] [zip]    both when none is named
# On a difference it names the archive members and files that differ.
set -euo pipefail
cd "$(dirname "$0")/.."

kinds=("$@")
((${#kinds[@]} > 0)) || kinds=(deb zip)
for kind in "${kinds[@]}"; do
  [[ $kind == deb || $kind == zip ]] || { sed -n '9,10s/^# \{0,1\}//p' "$0" >&2; exit 2; }
done

source scripts/reproducible-env.sh
tree=$(source_tree_id)

first_build() {  # kind: made from this tree, or made again
  local dir=build-pkg script=(scripts/package.sh --build-only)
  if [[ $1 == zip ]]; then
    dir=build-win script=(scripts/windows.sh --zip-only)
  fi
  if [[ $(cat "$dir/source-tree" 2>/dev/null) != "$tree" ]]; then
    echo "reproducible: $dir is not from this tree; building it first"
    run_logged "the first build" "$repro/first-$1.log" bash "${script[@]}"
  fi
}

repro=build-repro
copy=$repro/src
rm -rf "$repro"
mkdir -p "$copy"
if [[ $tree == not-a-repository ]]; then
  tar -c --exclude='./build*' . | tar -x -C "$copy"
else
  git archive "$tree" | tar -x -C "$copy"
fi

run_logged() {  # what, log, command...: its output only when it fails
  local what=$1 log=$2
  shift 2
  if ! "$@" >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "reproducible: $what failed ($log)" >&2
    exit 1
  fi
}
second_build() {  # script and arguments, run in the copy
  run_logged "the second build" "$repro/second-build.log" \
    bash -c 'cd "$1" && shift && umask 0002 && TZ=Asia/Shanghai bash "$@"' - "$copy" "$@"
}

# Which members of two archives differ, and where: the archives' listings
# (names, modes, owners, sizes, times), then each file's bytes.
unpack() {  # kind, archive, folder
  local kind=$1 archive dir=$3 part
  archive=$(realpath "$2")
  mkdir -p "$dir/files"
  if [[ $kind == deb ]]; then
    ar tv "$archive" >"$dir/ar.list"
    (cd "$dir" && ar x "$archive")
    for part in control data; do
      tar -tvf "$dir/$part".tar.* >"$dir/$part.list"
      mkdir -p "$dir/files/$part"
      tar -xf "$dir/$part".tar.* -C "$dir/files/$part"
    done
  else
    zipinfo -l "$archive" | sed '1d;$d' >"$dir/zip.list"
    (cd "$dir/files" && unzip -q "$archive")
  fi
}
explain() {  # kind, first, second
  local scratch list f
  scratch=$(mktemp -d)
  unpack "$1" "$2" "$scratch/a"
  unpack "$1" "$3" "$scratch/b"
  for list in "$scratch/a/"*.list; do
    diff "$list" "$scratch/b/${list##*/}" | sed -n "s/^[<>] /  ${list##*/}: &/p" || true
  done
  (cd "$scratch/a/files" && find . -type f) | while read -r f; do
    if [[ ! -f $scratch/b/files/$f ]]; then
      echo "  only in the first: ${f#./}"
    elif ! cmp -s "$scratch/a/files/$f" "$scratch/b/files/$f"; then
      echo "  bytes differ: ${f#./}: $(cmp "$scratch/a/files/$f" "$scratch/b/files/$f" | sed 's/.*: //')"
    fi
  done
  rm -rf "$scratch"
}

status=0
compare() {  # kind, first, second
  if cmp -s "$2" "$3"; then
    echo "reproducible: $(basename "$2"): the same $(stat -c %s "$2") bytes (sha256 $(sha256sum <"$2" | cut -c1-16))"
  else
    echo "reproducible: $(basename "$2") differs between $2 and $3" >&2
    explain "$@" >&2
    status=1
  fi
}

for kind in "${kinds[@]}"; do
  first_build "$kind"
  start=$SECONDS
  if [[ $kind == deb ]]; then
    second_build scripts/package.sh --build-only
    mapfile -t firsts < <(ls build-pkg/*.deb)
    for deb in "${firsts[@]}"; do
      compare deb "$deb" "$copy/$deb"
    done
    ((${#firsts[@]} == 2)) || { echo "reproducible: expected two packages in build-pkg" >&2; status=1; }
  else
    second_build scripts/windows.sh --zip-only
    zip=$(ls build-win/unsigned/marovel-*-win64.zip)
    compare zip "$zip" "$copy/$zip"
  fi
  echo "reproducible: the second $kind build took $((SECONDS - start)) s"
done
exit "$status"
