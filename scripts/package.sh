#!/usr/bin/env bash
# Builds the two Debian packages from a clean build directory and checks them:
#   build-pkg/marovel_<version>_<arch>.deb      the window
#   build-pkg/marovel-cli_<version>_<arch>.deb  marovel-cli and marovel-hubsim, no Qt
#
#   scripts/package.sh                  build, then check what each holds and lintian
#   scripts/package.sh --install-check  also install and remove them on this system,
#                                       and marovel-cli alone on a fresh Debian 12
#                                       without Qt (needs root; CI runs it;
#                                       scripts/install-check.sh)
#   scripts/package.sh --build-only     build, no checks (reproducible.sh's second build)
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
case $mode in
  '' | --install-check | --build-only) ;;
  *) sed -n '5,11s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
esac

bash scripts/setup.sh package
source scripts/reproducible-env.sh
# As dpkg-buildpackage does: the modes in the packages are not the caller's.
umask 022

dir=build-pkg
rm -rf "$dir"
# Debian's hardening flags, all of them, as a package built by
# dpkg-buildpackage with hardening=+all gets them; they map this folder to
# "." in the programs (-ffile-prefix-map), so the build folder is ./build-pkg
# wherever the tree lies.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
# Only what the packages hold is built; the install step builds nothing more.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAROVEL_BUILD_TESTS=OFF \
  -DMAROVEL_BUILD_BENCH=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" \
  --target marovel marovel-cli marovel-hubsim man_pages package_changelog
(cd "$dir" && cpack -G DEB >/dev/null)
source_tree_id >"$dir/source-tree"

arch=$(dpkg --print-architecture)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
window_deb=$dir/marovel_${version}_${arch}.deb
cli_deb=$dir/marovel-cli_${version}_${arch}.deb
for deb in "$window_deb" "$cli_deb"; do
  [[ -f $deb ]] || { echo "package: $deb was not made" >&2; exit 1; }
done
[[ $mode == --build-only ]] && exit 0

fail() {
  echo "package: $*" >&2
  exit 1
}

for deb in "$window_deb" "$cli_deb"; do
  echo "package: $deb ($(stat -c %s "$deb") bytes)"
  dpkg-deb --field "$deb" Package Version Installed-Size Depends Recommends | sed 's/^/  /'
done

# A station gets marovel-cli without the window's libraries.
cli_depends=$(dpkg-deb --field "$cli_deb" Depends)
if grep -Eio '(libqt|libx11|libxcb|libxext|libxrender|libxkbcommon|libgl|libegl|libopengl|libfontconfig|libfreetype)[^ ,]*' \
  <<<"$cli_depends"; then
  fail "marovel-cli depends on display libraries: $cli_depends"
fi
[[ $(dpkg-deb --field "$window_deb" Depends) == *"marovel-cli (= $version)"* ]] ||
  fail "marovel does not depend on marovel-cli $version"

# Everything that `cmake --install` puts on a system is in exactly one of the
# packages: a file installed without a component would be in neither.
staged=$dir/staged
DESTDIR=$PWD/$staged cmake --install "$dir" --prefix /usr >/dev/null
installed=$(cd "$staged" && find . ! -type d | sed 's|^\.||' | LC_ALL=C sort)
packaged=$(for deb in "$window_deb" "$cli_deb"; do
  dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|'
done | LC_ALL=C sort)
twice=$(uniq -d <<<"$packaged")
[[ -z $twice ]] || fail "in both packages: $twice"
if [[ $installed != "$packaged" ]]; then
  diff <(echo "$installed") <(echo "$packaged") |
    sed -n 's/^< /  installed, in no package: /p; s/^> /  packaged, not installed: /p' >&2
  fail "the packages do not hold what cmake --install installs"
fi
echo "package: $(wc -l <<<"$packaged") files, each in one package"

# Errors fail the build; warnings are printed and explained in the README.
lintian --fail-on error --info "$window_deb" "$cli_deb"
echo "lintian: no errors"

[[ $mode == --install-check ]] || exit 0
bash scripts/install-check.sh "$window_deb" "$cli_deb"
