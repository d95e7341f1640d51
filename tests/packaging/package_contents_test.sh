#!/usr/bin/env bash
# What each Debian package holds, from the build's own install rules (the
# CPack components that package.sh packs): marovel the window and what a
# desktop shows of it, marovel-cli the programs for a shell and nothing that
# needs a display; every installed file in exactly one of them.
# package_contents_test.sh CMAKE BUILD_DIR
set -uo pipefail
cmake=$1 build_dir=$2
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

installed_files() {  # folder: its files as paths on the system, sorted
  (cd "$1" && find . ! -type d | sed 's|^\.||' | LC_ALL=C sort)
}
install_into() {  # folder [component]
  local args=(--install "$build_dir" --prefix /usr)
  [[ -n ${2:-} ]] && args+=(--component "$2")
  DESTDIR=$1 "$cmake" "${args[@]}" >"$scratch/install.log" 2>&1 ||
    fail "cmake --install ${2:-(all)}: $(cat "$scratch/install.log")"
}

install_into "$scratch/all"
install_into "$scratch/window" window
install_into "$scratch/cli" cli
all=$(installed_files "$scratch/all")
window=$(installed_files "$scratch/window")
cli=$(installed_files "$scratch/cli")

# What each package must hold, one path a line.
declare -A must
must[window]="/usr/bin/marovel
/usr/share/applications/marovel.desktop
/usr/share/metainfo/io.github.marovel.Marovel.metainfo.xml
/usr/share/icons/hicolor/48x48/apps/marovel.png
/usr/share/icons/hicolor/scalable/apps/marovel.svg
/usr/share/man/man1/marovel.1.gz
/usr/share/doc/marovel/copyright
/usr/share/doc/marovel/changelog.gz"
must[cli]="/usr/bin/marovel-cli
/usr/bin/marovel-hubsim
/usr/share/man/man1/marovel-cli.1.gz
/usr/share/man/man1/marovel-hubsim.1.gz
/usr/share/bash-completion/completions/marovel-cli
/usr/share/zsh/vendor-completions/_marovel-cli
/usr/share/fish/vendor_completions.d/marovel-cli.fish
/usr/share/doc/marovel-cli/copyright
/usr/share/doc/marovel-cli/changelog.gz
/lib/systemd/system/marovel-provision@.service
/usr/lib/sysusers.d/marovel.conf
/usr/share/doc/marovel-cli/examples/line1.json
/usr/share/doc/marovel-cli/examples/99-marovel-stations.rules"
for component in window cli; do
  files=$([[ $component == window ]] && echo "$window" || echo "$cli")
  while read -r path; do
    grep -qxF "$path" <<<"$files" || fail "$component lacks $path"
  done <<<"${must[$component]}"
done
# The other package's programs and documents stay out.
while read -r path; do
  fail "window holds $path"
done < <(grep -E '^/usr/bin/marovel-|/doc/marovel-cli/|/completions/' <<<"$window")
while read -r path; do
  fail "cli holds $path"
done < <(grep -E '^/usr/bin/marovel$|/doc/marovel/|/applications/|/icons/|/metainfo/' <<<"$cli")

# Every file in exactly one: a rule without a component would be in neither.
both=$(LC_ALL=C comm -12 <(echo "$window") <(echo "$cli"))
[[ -z $both ]] || fail "in both packages: $both"
union=$(printf '%s\n%s\n' "$window" "$cli" | LC_ALL=C sort -u)
[[ $union == "$all" ]] ||
  fail "installed but in no package: $(LC_ALL=C comm -23 <(echo "$all") <(echo "$union") | tr '\n' ' ')"

# marovel-cli's programs load no display library: a station has none.
for program in marovel-cli marovel-hubsim; do
  needed=$(readelf -d "$scratch/cli/usr/bin/$program" 2>&1 | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  [[ -n $needed ]] || fail "$program: no libraries listed (readelf: $(readelf -d "$scratch/cli/usr/bin/$program" 2>&1 | head -1))"
  display=$(grep -Ei '^lib(qt|x11|xcb|xext|xrender|xkbcommon|gl|egl|opengl|fontconfig|freetype)' <<<"$needed")
  [[ -z $display ]] || fail "$program needs display libraries: $display"
done
# And the window does need Qt: the check above can see it.
grep -q '^libQt6Widgets' < <(readelf -d "$scratch/window/usr/bin/marovel" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p') ||
  fail "marovel does not list libQt6Widgets: the check of marovel-cli's libraries sees nothing"

if ((failures > 0)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "package contents: all checks passed"
