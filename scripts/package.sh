#!/usr/bin/env bash
# Builds the Debian package from a clean build directory and checks it.
#   scripts/package.sh                  build-pkg/marovel_<version>_amd64.deb, then lintian
#   scripts/package.sh --install-check  also install it with apt, check what a user
#                                       gets, remove it and check nothing is left
#                                       (needs root; CI runs it)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh package

dir=build-pkg
rm -rf "$dir"
# Debian's hardening flags, all of them, as a package built by
# dpkg-buildpackage with hardening=+all gets them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
# Only what the package holds is built; the install step builds nothing more.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAROVEL_BUILD_TESTS=OFF \
  -DMAROVEL_BUILD_BENCH=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" \
  --target marovel marovel-cli marovel-hubsim man_pages package_changelog
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/marovel_*_amd64.deb)

echo "package: $deb ($(du -k "$deb" | cut -f1) KiB)"
dpkg-deb --field "$deb" Package Version Installed-Size Depends
# Errors fail the build; warnings are printed and explained in the README.
lintian --fail-on error --info "$deb"
echo "lintian: no errors"

[[ ${1:-} == --install-check ]] || exit 0

fail() {
  echo "install check: $*" >&2
  exit 1
}
if [[ $(id -u) -ne 0 ]]; then
  fail "needs root (apt-get install, apt-get remove)"
fi

# What the package puts on the system, directories left out.
mapfile -t files < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|')

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "./$deb" >/dev/null
for f in "${files[@]}"; do
  [[ -e $f ]] || fail "$f missing after install"
done
marovel-cli --version
marovel-cli factory >/dev/null || fail "marovel-cli factory failed"
marovel --version
marovel-hubsim --version
man -w marovel-cli || fail "no man page for marovel-cli"
desktop-file-validate /usr/share/applications/marovel.desktop || fail "desktop entry not valid"
for icon in /usr/share/icons/hicolor/48x48/apps/marovel.png \
  /usr/share/icons/hicolor/scalable/apps/marovel.svg; do
  [[ -f $icon ]] || fail "$icon missing"
done
appstreamcli validate --no-net /usr/share/metainfo/io.github.marovel.Marovel.metainfo.xml ||
  fail "AppStream metadata not valid"
# bash loads a command's completion the first time it is asked for.
bash -c 'source /usr/share/bash-completion/bash_completion &&
         __load_completion marovel-cli && complete -p marovel-cli' ||
  fail "no bash completion for marovel-cli"
echo "install check: ${#files[@]} files installed and working"

DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq marovel >/dev/null
left=()
for f in "${files[@]}"; do
  [[ -e $f || -L $f ]] && left+=("$f")
done
((${#left[@]} == 0)) || fail "left after remove: ${left[*]}"
[[ ! -e /usr/share/doc/marovel ]] || fail "/usr/share/doc/marovel left after remove"
if dpkg-query -W -f='${Status}' marovel 2>/dev/null | grep -q 'install ok installed'; then
  fail "dpkg still has marovel installed"
fi
echo "install check: removed, nothing left"
