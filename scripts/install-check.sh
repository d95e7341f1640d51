#!/usr/bin/env bash
# Installs the two Debian packages as users do and checks what each gives,
# removes them and checks that nothing is left. Needs root; package.sh
# --install-check runs it (CI does).
#   scripts/install-check.sh MAROVEL.deb MAROVEL-CLI.deb
# On this system, with apt:
#   1. marovel-cli alone: its programs work, nothing of the window is there;
#   2. then marovel: the window with its menu entry, icons, AppStream entry;
#   3. marovel removed: marovel-cli stays and works; then it goes too;
#   4. over the one package named marovel that held every file before the
#      split: both install, and each file belongs to its new package.
# And in a fresh Debian 12 (debootstrap, minbase): marovel-cli alone, which
# must bring no Qt, X or OpenGL library, and works there.
set -euo pipefail
cd "$(dirname "$0")/.."

(($# == 2)) || { sed -n '5p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
window_deb=$(realpath "$1") cli_deb=$(realpath "$2")

fail() {
  echo "install check: $*" >&2
  exit 1
}
[[ $(id -u) -eq 0 ]] || fail "needs root (apt-get install, apt-get remove, debootstrap)"

export DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes
apt_install() { apt-get install -y -qq --no-install-recommends "$@" >/dev/null; }
apt_remove() { apt-get remove -y -qq "$@" >/dev/null; }
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
# What a package puts on the system, directories left out.
files_of() { dpkg-deb --fsys-tarfile "$1" | tar -t | grep -v '/$' | sed 's|^\./|/|'; }
all_present() {  # what, files...
  local what=$1 f
  shift
  for f in "$@"; do
    [[ -e $f ]] || fail "$what: $f missing"
  done
}
none_present() {  # what, files...
  local what=$1 f
  shift
  for f in "$@"; do
    [[ ! -e $f && ! -L $f ]] || fail "$what: $f is there"
  done
}

mapfile -t window_files < <(files_of "$window_deb")
mapfile -t cli_files < <(files_of "$cli_deb")
# Whatever an earlier run left, even half installed.
for package in marovel marovel-cli; do
  if [[ $(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) =~ ^(installed|unpacked|half-|triggers-|config-files) ]]; then
    dpkg --purge "$package" >/dev/null
  fi
done

# 1. marovel-cli alone.
apt_install "$cli_deb"
installed marovel && fail "installing marovel-cli brought marovel"
all_present "marovel-cli alone" "${cli_files[@]}"
none_present "marovel-cli alone" "${window_files[@]}"
bash scripts/installed-cli-check.sh
man -w marovel-cli >/dev/null || fail "no man page for marovel-cli"
man -w marovel-hubsim >/dev/null || fail "no man page for marovel-hubsim"
# bash loads a command's completion the first time it is asked for.
bash -c 'source /usr/share/bash-completion/bash_completion &&
         __load_completion marovel-cli && complete -p marovel-cli' >/dev/null ||
  fail "no bash completion for marovel-cli"
echo "install check: marovel-cli alone: ${#cli_files[@]} files, its programs work"

# 2. The window beside it.
apt_install "$window_deb"
all_present "marovel" "${window_files[@]}" "${cli_files[@]}"
marovel --version
man -w marovel >/dev/null || fail "no man page for marovel"
desktop-file-validate /usr/share/applications/marovel.desktop || fail "desktop entry not valid"
all_present "icons" /usr/share/icons/hicolor/48x48/apps/marovel.png \
  /usr/share/icons/hicolor/scalable/apps/marovel.svg
appstreamcli validate --no-net /usr/share/metainfo/io.github.marovel.Marovel.metainfo.xml \
  >/dev/null || fail "AppStream metadata not valid"
echo "install check: marovel: ${#window_files[@]} files, marovel --version runs"

# 3. Removed one after the other.
apt_remove marovel
none_present "marovel removed" "${window_files[@]}" /usr/share/doc/marovel
all_present "marovel removed" "${cli_files[@]}"
marovel-cli factory >/dev/null || fail "marovel-cli factory failed after marovel was removed"
apt_remove marovel-cli
none_present "both removed" "${window_files[@]}" "${cli_files[@]}" /usr/share/doc/marovel-cli
installed marovel-cli && fail "dpkg still has marovel-cli installed"
echo "install check: removed, nothing left"

# 4. Over the package from before the split: this version, every file of
# both, one package named marovel.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/old/DEBIAN"
for deb in "$window_deb" "$cli_deb"; do
  dpkg-deb -x "$deb" "$scratch/old"
done
dpkg-deb -f "$window_deb" | grep -Ev '^(Depends|Installed-Size):|^$' >"$scratch/old/DEBIAN/control"
echo "Depends: $(dpkg-deb -f "$cli_deb" Depends), $(dpkg-deb -f "$window_deb" Depends |
  sed 's/marovel-cli ([^)]*), //')" >>"$scratch/old/DEBIAN/control"
dpkg-deb --root-owner-group -b "$scratch/old" "$scratch/old.deb" >/dev/null
apt_install "$scratch/old.deb"
apt_install "$window_deb" "$cli_deb" || fail "the packages do not install over the one from before"
all_present "after the one package" "${window_files[@]}" "${cli_files[@]}"
[[ $(dpkg-query -S /usr/bin/marovel-cli) == "marovel-cli: /usr/bin/marovel-cli" ]] ||
  fail "/usr/bin/marovel-cli belongs to $(dpkg-query -S /usr/bin/marovel-cli)"
apt_remove marovel marovel-cli
none_present "after the one package, both removed" "${window_files[@]}" "${cli_files[@]}"
echo "install check: both install over the one package from before, and leave nothing"

# 5. A fresh Debian 12 without Qt.
root=$PWD/build-chroot/cli-alone
chroot_sh=scripts/debian-chroot.sh
[[ -e $root ]] && bash "$chroot_sh" remove "$root"
mkdir -p "$(dirname "$root")"
started=$SECONDS
bash "$chroot_sh" make "$root" minbase
made=$SECONDS
cp "$cli_deb" "$root/tmp/marovel-cli.deb"
cp scripts/installed-cli-check.sh "$root/tmp/"
bash "$chroot_sh" run "$root" bash -euo pipefail -c '
  export DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes
  dpkg-query -W -f="\${Package}\n" | sort >/tmp/before
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends /tmp/marovel-cli.deb >/dev/null
  dpkg-query -W -f="\${Package}\n" | sort >/tmp/after
  echo "install check: in a fresh Debian 12, marovel-cli brought:" $(comm -13 /tmp/before /tmp/after)
  if grep -Ei "^(libqt|qt6|libx11|libxcb|libxext|libxrender|libxkbcommon|libgl|libegl|libopengl|libfontconfig|libfreetype|fonts-|x11-)" /tmp/after; then
    echo "install check: a display library is installed" >&2
    exit 1
  fi
  bash /tmp/installed-cli-check.sh
  apt-get remove -y -qq marovel-cli >/dev/null
  left=$(dpkg-query -W -f="\${Status}" marovel-cli 2>/dev/null | grep -c "ok installed" || true)
  [[ $left == 0 && ! -e /usr/bin/marovel-cli && ! -e /usr/share/doc/marovel-cli ]] || {
    echo "install check: marovel-cli left files in the fresh system" >&2
    exit 1
  }
' || fail "marovel-cli alone in a fresh Debian 12"
bash "$chroot_sh" remove "$root"
echo "install check: marovel-cli alone in a fresh Debian 12 without Qt works" \
  "(debootstrap $((made - started)) s, the check $((SECONDS - made)) s)"
