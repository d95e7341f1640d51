#!/usr/bin/env bash
# A fresh Debian 12 in a folder (debootstrap), and commands run inside it as
# root: how a newcomer's or a station's machine looks before anything of
# ours is installed. Needs root and Debian's mirror.
#   scripts/debian-chroot.sh make DIR [minbase]   a new system in DIR (which must not
#                                                  exist): Debian's standard base, or
#                                                  with minbase only what apt needs
#   scripts/debian-chroot.sh run DIR COMMAND...   COMMAND inside, with /proc, /sys,
#                                                  /dev and pseudo-terminals, a clean
#                                                  environment and no display
#   scripts/debian-chroot.sh remove DIR           DIR and everything in it
# package.sh --install-check installs marovel-cli alone in a minbase system;
# fresh-run-time.sh times scripts/run.sh in a standard one.
set -euo pipefail

mirror=${MAROVEL_DEBIAN_MIRROR:-http://deb.debian.org/debian}

usage() {
  sed -n '5,11s/^# \{0,1\}//p' "$0" >&2
  exit 2
}

(($# >= 2)) || usage
action=$1 root=$2
shift 2

if [[ $(id -u) -ne 0 ]]; then
  echo "debian-chroot: needs root (debootstrap, chroot, mount)" >&2
  exit 1
fi

mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" || umount -l "${mounted[i]}"
  done
  mounted=()
}
bind() {  # host path, path inside
  mount --bind "$1" "$root$2"
  mounted+=("$root$2")
}

case $action in
  make)
    variant=()
    case ${1:-} in
      '') ;;
      minbase) variant=(--variant=minbase) ;;
      *) usage ;;
    esac
    if [[ -e $root ]]; then
      echo "debian-chroot: $root exists; a fresh system needs a new folder" >&2
      exit 1
    fi
    debootstrap "${variant[@]}" bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 || {
      tail -n 20 "$root.debootstrap.log" >&2
      exit 1
    }
    rm -f "$root.debootstrap.log"
    # As an installed system has them: updates and security fixes.
    cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian}/debian-security bookworm-security main
EOF
    # Packages start no services inside.
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod 755 "$root/usr/sbin/policy-rc.d"
    ;;
  run)
    (($# > 0)) || usage
    [[ -x $root/usr/bin/apt-get ]] || {
      echo "debian-chroot: $root holds no system (make it first)" >&2
      exit 1
    }
    trap unmount_all EXIT
    mount -t proc proc "$root/proc"
    mounted+=("$root/proc")
    mount -t sysfs sysfs "$root/sys"
    mounted+=("$root/sys")
    bind /dev /dev
    bind /dev/pts /dev/pts
    bind /dev/shm /dev/shm
    status=0
    env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      chroot "$root" "$@" || status=$?
    exit "$status"
    ;;
  remove)
    # Refuse while anything is still mounted inside: rm would reach the host.
    if findmnt -rn -o TARGET | grep -q "^$(realpath "$root")/"; then
      echo "debian-chroot: something is still mounted in $root" >&2
      exit 1
    fi
    rm -rf --one-file-system "$root"
    ;;
  *) usage ;;
esac
