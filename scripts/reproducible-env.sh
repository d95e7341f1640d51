# Sourced by the scripts that make what users install (package.sh,
# windows.sh, reproducible.sh), so that two builds of one tree give the same
# bytes: every time stamp is the last commit's time (SOURCE_DATE_EPOCH, which
# CPack, help2man and gzip's callers honour), and texts such as the man
# pages' month are in one locale. The scripts map the build folders out of
# the programs themselves (-ffile-prefix-map).

# A tree without its own git folder (an unpacked archive, or the copy that
# reproducible.sh builds) takes its time from the caller or from this fixed
# value, 2026-12-16 00:00 UTC, never from a repository around it.
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  if [[ $(git rev-parse --show-toplevel 2>/dev/null) == "$PWD" ]]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  else
    SOURCE_DATE_EPOCH=1797379200
  fi
fi
export SOURCE_DATE_EPOCH
export LC_ALL=C.UTF-8

# The id of the tree as it is on disk, changes and new files included
# (ignored ones left out): what a build was made from.
source_tree_id() {
  if [[ $(git rev-parse --show-toplevel 2>/dev/null) != "$PWD" ]]; then
    echo "not-a-repository"
    return
  fi
  local scratch id status=0
  scratch=$(mktemp -d)
  export GIT_INDEX_FILE=$scratch/index
  git read-tree HEAD && git add -A && id=$(git write-tree) || status=$?
  unset GIT_INDEX_FILE
  rm -rf "$scratch"
  ((status == 0)) && echo "$id"
}
