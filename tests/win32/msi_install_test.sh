#!/usr/bin/env bash
# msi_install_test.sh WINE MSI PROGRAM_TESTS
# The Windows installer under Wine, run quietly as an administrator's
# msiexec runs it: it installs per machine into Program Files\Marovel the
# files the package holds, a Start-menu shortcut to marovel.exe, an uninstall
# entry and marovel-cli's folder on the system's PATH; the installed programs
# run from there (PROGRAM_TESTS, win32_program_tests.exe, pointed at them);
# a newer version replaces it and an older one does not; and removing it
# leaves nothing behind: no file, folder, shortcut, registry key or PATH
# entry. WINEPREFIX names the prefix.
set -euo pipefail
wine=$1 msi=$(realpath "$2") program_tests=$3
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
failures=0
fail() {
  echo "msi_install_test: FAILED: $*" >&2
  failures=$((failures + 1))
}
expect_eq() {  # WHAT ACTUAL EXPECTED
  if [[ $2 != "$3" ]]; then
    fail "$1: \"$2\", expected \"$3\""
  fi
}
windows_path() {
  local path
  path=$(realpath -m "$1")
  echo "Z:${path//\//\\}"
}
unix_path() {
  "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'
}
# reg_value KEY NAME: the value's data, empty when it is not there.
reg_value() {
  { "$wine" reg query "$1" /v "$2" 2>/dev/null || true; } | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
reg_key_exists() {
  "$wine" reg query "$1" >/dev/null 2>&1
}
msi_property() {
  msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' -v name="$2" '$1 == name { print $2 }'
}
# msiexec ARGS...: quiet, with a verbose log; its status.
log_number=0
msiexec() {
  log_number=$((log_number + 1))
  last_log=$scratch/msiexec-$log_number.log
  local status=0
  "$wine" msiexec "$@" /qn /l*v "$(windows_path "$last_log")" >/dev/null 2>&1 || status=$?
  return "$status"
}
# The PATH entries, one a line, without empty ones.
path_entries() {
  reg_value 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' PATH |
    tr ';' '\n' | sed '/^$/d'
}

code=$(msi_property "$msi" ProductCode)
version=$(msi_property "$msi" ProductVersion)
uninstall_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$code"
installdir_windows='C:\Program Files\Marovel'
installdir=$(unix_path "$installdir_windows")
if [[ -z $code || -z $version || -z $installdir ]]; then
  echo "msi_install_test: cannot read $msi or the prefix" >&2
  exit 1
fi

installed=()  # product codes to remove at the end, whatever happens
cleanup() {
  for product in "${installed[@]}"; do
    "$wine" msiexec /x "$product" /qn >/dev/null 2>&1 || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

if reg_key_exists "$uninstall_key" || [[ -e $installdir ]]; then
  echo "msi_install_test: Marovel was installed before the test; removing it first" >&2
  "$wine" msiexec /x "$code" /qn >/dev/null 2>&1 || true
fi
path_before=$(path_entries)

# --- Install ------------------------------------------------------------
installed+=("$code")
if ! msiexec /i "$(windows_path "$msi")"; then
  tail -40 "$last_log" >&2
  echo "msi_install_test: msiexec /i failed" >&2
  exit 1
fi
install_log=$last_log

# The files, as the package holds them.
msiextract -C "$scratch/package" "$msi" >/dev/null
for file in marovel.exe marovel-cli.exe README.txt; do
  packed=$(find "$scratch/package" -name "$file" -type f | head -1)
  if [[ ! -f $installdir/$file ]]; then
    fail "$file is not in $installdir_windows"
  elif [[ -z $packed ]] || ! cmp -s "$packed" "$installdir/$file"; then
    fail "$file in $installdir_windows differs from the package's"
  fi
done

# The Start-menu shortcut, in the folder Windows Installer chose for it.
menu_windows=$(tr -d '\r' <"$install_log" |
  sed -n 's/^Property(S): ProgramMenuFolder = //p' | head -1)
shortcut=$(unix_path "${menu_windows}Marovel.lnk")
if [[ -z $menu_windows || ! -f $shortcut ]]; then
  fail "no Start-menu shortcut in \"$menu_windows\""
elif ! strings -a -el "$shortcut" | grep -qiF 'Marovel\marovel.exe' &&
  ! strings -a "$shortcut" | grep -qiF 'Marovel\marovel.exe'; then
  fail "the shortcut does not lead to marovel.exe"
fi

# The uninstall entry.
expect_eq "uninstall entry's name" "$(reg_value "$uninstall_key" DisplayName)" "Marovel"
expect_eq "uninstall entry's version" "$(reg_value "$uninstall_key" DisplayVersion)" "$version"
expect_eq "uninstall entry's publisher" "$(reg_value "$uninstall_key" Publisher)" "Marovel"

# marovel-cli on PATH: its folder is the system PATH's last entry. (A new
# command prompt reads PATH from there; Wine's does not do so reliably.)
expect_eq "last PATH entry" "$(path_entries | tail -1)" "$installdir_windows\\"

# The installed programs run from there.
cli_version=$("$wine" "$installdir_windows\\marovel-cli.exe" --version 2>/dev/null | tr -d '\r')
expect_eq "installed marovel-cli.exe --version" "$cli_version" "marovel-cli $version"
if ! MAROVEL_WINDOW_EXE="$installdir_windows\\marovel.exe" \
  MAROVEL_CLI_EXE="$installdir_windows\\marovel-cli.exe" \
  "$here/with_wine_log.sh" fixme+process -- "$wine" "$program_tests" >"$scratch/programs.log" 2>&1; then
  cat "$scratch/programs.log" >&2
  fail "the installed programs' tests"
fi

# --- A newer version replaces it; an older one does not --------------------
IFS=. read -r major minor build revision <<<"$version"
newer=$major.$minor.$((build + 1)).${revision:-0}
mkdir -p "$scratch/stage"
for file in marovel.exe marovel-cli.exe README.txt; do
  cp "$installdir/$file" "$scratch/stage/"
done
"$here/../../packaging/windows/build-msi.sh" "$scratch/stage" "$newer" "$scratch/newer.msi"
newer_code=$(msi_property "$scratch/newer.msi" ProductCode)
newer_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$newer_code"
installed+=("$newer_code")
if ! msiexec /i "$(windows_path "$scratch/newer.msi")"; then
  tail -40 "$last_log" >&2
  fail "msiexec /i of version $newer"
fi
reg_key_exists "$uninstall_key" && fail "version $version is still installed beside $newer"
expect_eq "uninstall entry's version after the upgrade" \
  "$(reg_value "$newer_key" DisplayVersion)" "$newer"
[[ -f $installdir/marovel.exe ]] || fail "marovel.exe is gone after the upgrade"
expect_eq "PATH entries for the folder after the upgrade" \
  "$(path_entries | grep -cxF "$installdir_windows\\" || true)" "1"
if msiexec /i "$(windows_path "$msi")"; then
  fail "version $version was installed over the newer $newer"
fi
reg_key_exists "$newer_key" || fail "version $newer is gone after a refused downgrade"

# --- Remove it: nothing is left -------------------------------------------
if ! msiexec /x "$newer_code"; then
  tail -40 "$last_log" >&2
  fail "msiexec /x failed"
fi
[[ -e $installdir ]] && fail "$installdir_windows is still there: $(ls -A "$installdir")"
[[ -e $shortcut ]] && fail "the Start-menu shortcut is still there"
reg_key_exists "$newer_key" && fail "the uninstall entry is still there"
reg_key_exists "$uninstall_key" && fail "the first version's uninstall entry is there again"
reg_key_exists 'HKLM\Software\Marovel' && fail "HKLM\\Software\\Marovel is still there"
expect_eq "PATH entries after removal" "$(path_entries)" "$path_before"
installed=()

if ((failures > 0)); then
  echo "msi_install_test: $failures failures" >&2
  exit 1
fi
echo "msi_install_test: $msi installed, run, upgraded to $newer and removed"
