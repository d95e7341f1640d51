#!/usr/bin/env bash
# Installs the Debian packages that a job needs, and only what is missing;
# sudo is used only when not running as root. Each script names its job:
#   scripts/setup.sh run        build the programs and run the window (run.sh)
#   scripts/setup.sh display    a virtual display, where there is none (run.sh)
#   scripts/setup.sh test       build and run every test (test.sh)
#   scripts/setup.sh package    build and check the Debian packages (package.sh)
#   scripts/setup.sh windows    cross-build for Windows, test under Wine (windows.sh)
#   scripts/setup.sh bench      the benchmarks (bench.sh)
# Several jobs may be named at once; without a job, every job's packages.
#   scripts/setup.sh --list JOB...  only print the packages, one a line
set -euo pipefail

# What each job needs, in one place. A job may start with other jobs ("+job").
declare -A needs
# Configuring the project: the compiler and CMake, Qt for the window,
# fontconfig (the window finds its font under each of its names),
# marovel-cli's command line and profile files, the record of provisioned
# units (SQLite, the PostgreSQL client, SHA-256), libudev (the serial ports,
# their details and the station's port monitor), GoogleTest (the helpers that
# the demo shares with the tests are configured with them), help2man (the
# man pages' build rules).
needs[build]="g++ cmake ninja-build pkg-config
  qt6-base-dev libgl-dev libxcb1-dev libfontconfig-dev
  libcli11-dev nlohmann-json3-dev libudev-dev
  libsqlite3-dev libpq-dev nettle-dev
  googletest libgtest-dev
  help2man"
# The window's Chinese texts are boxes without a CJK font.
needs[run]="+build fonts-wqy-microhei"
# A virtual X display: the demo where there is no desktop, the tests of the
# real window, the Windows windows under Wine.
needs[display]="xvfb xauth"
# The tests: the real window on a virtual display; the sanitizer builds and
# the fuzzers (clang with its runtimes); the packaging tests (desktop entry,
# AppStream, man pages, completion in bash, zsh and fish; python3 reads
# marovel-cli's JSON and the layout test's target graph); a PostgreSQL
# server that the unit store's tests start of their own; systemd-analyze for
# the station's service unit, setpriv (util-linux) to run the station as that
# unit's user and unshare for a station with a udev of its own; umockdev's
# fake device trees for the ports and the station, and udev for its hardware
# database (hwdb.bin, built when the package is installed), which names
# adapters that do not name themselves.
needs[test]="+run +display
  clang libclang-rt-14-dev postgresql
  desktop-file-utils appstream man-db bash-completion zsh fish python3 systemd util-linux
  umockdev libumockdev-dev udev"
# The Debian packages: dpkg-shlibdeps for their Depends, lintian, the checks
# of what an installed package gives (as in test), and debootstrap for the
# install of marovel-cli alone on a system without Qt, systemd-analyze for
# the station's service unit.
needs[package]="+build dpkg-dev lintian
  desktop-file-utils appstream man-db bash-completion debootstrap systemd"
# The Windows build: the mingw-w64 cross compiler (posix thread model), Wine
# to run the tests with its title-bar font (the Chinese glyphs come from the
# run job's font), zip for the package (unzip to look into it when two builds
# differ); the installer (wixl, and msitools to finish and inspect it);
# Authenticode signing and its test certificate. The Linux build provides
# the tests' simulated hub.
needs[windows]="+run +display g++-mingw-w64-x86-64-posix wine wine64 fonts-wine zip unzip
  wixl msitools osslsigncode openssl"
needs[bench]="+run +display"

usage() {
  echo "usage: scripts/setup.sh [--list] [JOB...]; jobs: build run display test package windows bench" >&2
  exit 2
}

declare -A seen
packages=()
add_job() {
  local job=$1 word
  [[ -v needs[$job] ]] || usage
  for word in ${needs[$job]}; do
    [[ -v seen[$word] ]] && continue
    seen[$word]=1
    if [[ $word == +* ]]; then
      add_job "${word#+}"
    else
      packages+=("$word")
    fi
  done
}

list=0
if [[ ${1:-} == --list ]]; then
  list=1
  shift
fi
jobs=("$@")
((${#jobs[@]} > 0)) || jobs=("${!needs[@]}")
for job in "${jobs[@]}"; do
  add_job "$job"
done
if ((list)); then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi

echo "setup: installing for ${jobs[*]}: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
