#!/usr/bin/env bash
# Times scripts/run.sh on a fresh Debian 12, as a newcomer meets it: a new
# system made with debootstrap (the time it takes is not counted), the tree
# of COMMIT copied in, then scripts/run.sh from its start to the demo's end,
# with everything it installs, builds and runs. Needs root and Debian's
# mirror; takes minutes and about 2 GB in build-fresh/.
#   scripts/fresh-run-time.sh [--base DIR] [--keep] [COMMIT]
#     COMMIT      default HEAD
#     --base DIR  copy the system in DIR (made by debian-chroot.sh make and
#                 never used) instead of making a new one
#     --keep      leave the system in build-fresh/ for a look afterwards
set -euo pipefail
cd "$(dirname "$0")/.."

base='' keep=0 commit=HEAD
while (($#)); do
  case $1 in
    --base) base=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -*) sed -n '7,11s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
    *) commit=$1; shift ;;
  esac
done
sha=$(git rev-parse --short "$commit")

root=$PWD/build-fresh/$sha
chroot_sh=$PWD/scripts/debian-chroot.sh
if [[ -e $root ]]; then
  bash "$chroot_sh" remove "$root"
fi
mkdir -p build-fresh
if [[ -n $base ]]; then
  cp -a "$base" "$root"
else
  bash "$chroot_sh" make "$root"
fi
mkdir "$root/root/marovel"
git archive "$commit" | tar -x -C "$root/root/marovel"
packages_before=$(chroot "$root" dpkg-query -W | wc -l)

echo "fresh-run-time: scripts/run.sh of $sha on a fresh Debian 12; load: $(cut -d' ' -f1-3 /proc/loadavg)"
start=$(date +%s.%N)
status=0
bash "$chroot_sh" run "$root" bash -c 'cd /root/marovel && scripts/run.sh' \
  >"$root.log" 2>&1 || status=$?
end=$(date +%s.%N)

tail -n 15 "$root.log"
packages_after=$(chroot "$root" dpkg-query -W | wc -l)
echo "fresh-run-time: $sha: exit $status after $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.0f", e - s }') s;" \
  "$((packages_after - packages_before)) packages installed," \
  "$(du -sm "$root/usr" | cut -f1) MiB in /usr, $(du -sm "$root/var/cache/apt/archives" | cut -f1) MiB downloaded;" \
  "load: $(cut -d' ' -f1-3 /proc/loadavg); log: $root.log"
if ((keep == 0)); then
  bash "$chroot_sh" remove "$root"
fi
exit "$status"
