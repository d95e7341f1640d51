#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Marovel need.
# Only what is missing is installed; sudo is used only when not running as root.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config
  qt6-base-dev libgl-dev libxcb1-dev libfontconfig-dev
  # marovel-cli's command line and profile files
  libcli11-dev nlohmann-json3-dev
  # the record of provisioned units: SQLite, the PostgreSQL client, SHA-256
  libsqlite3-dev libpq-dev nettle-dev
  # tests
  googletest libgtest-dev
  # the unit store's tests start a PostgreSQL server of their own
  postgresql
  # fuzzing and sanitizer runtimes
  clang libclang-rt-14-dev
  # a real display for the demo and screenshots, and a CJK font so that
  # the Chinese texts render as glyphs, not boxes
  xvfb xauth fonts-wqy-microhei
  # the Debian package: man pages from --help, its checks, and the
  # install check (man, bash completion)
  dpkg-dev help2man lintian appstream desktop-file-utils man-db bash-completion
  # the Windows build (scripts/windows.sh): the mingw-w64 cross compiler
  # (posix thread model), Wine to run the tests, the title-bar font, zip;
  # the installer (wixl, and msitools to finish and inspect it); Authenticode
  # signing and its test certificate
  g++-mingw-w64-x86-64-posix wine wine64 fonts-wine zip
  wixl msitools osslsigncode openssl
)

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

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
