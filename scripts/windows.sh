#!/usr/bin/env bash
# Builds Marovel for Windows with mingw-w64, runs the Windows tests under
# Wine, and packs build-win/marovel-<version>-win64.zip (marovel.exe,
# marovel-cli.exe and a short readme) and the installer
# build-win/marovel-<version>-x64.msi, which it installs, runs and removes
# under Wine. Installs what is missing through scripts/setup.sh.
#   scripts/windows.sh [--test-signing]  build, test under Wine, zip, installer
#   scripts/windows.sh --zip-only        only the two programs and the zip
#                                        (reproducible.sh's second build)
#
# The programs and the installer are signed (scripts/sign-windows.sh) when
# MAROVEL_SIGN_CERT and MAROVEL_SIGN_KEY name a certificate and its key;
# --test-signing signs with a throwaway test certificate made in
# build-win/test-signing instead (CI), so that signing and verifying are
# tried on every run.
#
# Two builds of one tree give the same unsigned zip,
# build-win/unsigned/marovel-<version>-win64.zip (scripts/reproducible-env.sh):
# the programs carry no build folder and the commit's time as their link
# time (strip writes SOURCE_DATE_EPOCH into the PE header), and the zip's
# entries are in a fixed order with the last commit's time. A signature
# holds its own time and key, so the signed zip is made from it after.
#
# The Wine prefix (build-win/wine-prefix) is made once: Chinese glyphs through
# a font replacement, the title-bar font, a virtual desktop (without a window
# manager every window that goes waits 2 s for one), and COM1 mapped to the
# link build-win/com1, which each test that needs a device points at a
# pseudo-terminal of the Linux side. The Linux build (build/) provides that
# side: the simulated hub and marovel-device-host.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

test_signing=false
zip_only=false
for arg in "$@"; do
  case $arg in
    --test-signing) test_signing=true ;;
    --zip-only) zip_only=true ;;
    *)
      sed -n '7,9s/^# \{0,1\}//p' "$0" >&2
      exit 2
      ;;
  esac
done

bash scripts/setup.sh windows
source scripts/reproducible-env.sh
source scripts/wine-display.sh
umask 022
jobs=$(nproc 2>/dev/null || echo 2)

# The programs alone, as the zip holds them.
build_programs() {
  cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DMAROVEL_BUILD_TESTS=OFF >/dev/null
  cmake --build build-win -j "$jobs" --target marovel marovel-cli
}

# Everything, and the tests under Wine.
build_and_test() {
  # The Linux side of the tests.
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build -j "$jobs" --target marovel-hubsim marovel-device-host

  export WINEPREFIX=$root/build-win/wine-prefix
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer
  com1=$root/build-win/com1
  mkdir -p build-win

  if [[ ! -f $WINEPREFIX/.marovel-ready ]]; then
    echo "windows: making the Wine prefix $WINEPREFIX"
    rm -rf "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    wineserver -w  # until the prefix's first start has settled
    cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
    regs=(
      'HKCU\Software\Wine\Fonts\Replacements|Tahoma|WenQuanYi Micro Hei'
      'HKCU\Software\Wine\Explorer|Desktop|Default'
      'HKCU\Software\Wine\Explorer\Desktops|Default|1600x1200'
      "HKLM\\Software\\Wine\\Ports|COM1|$com1"
    )
    for entry in "${regs[@]}"; do
      IFS='|' read -r key name value <<<"$entry"
      wine reg add "$key" /v "$name" /t REG_SZ /d "$value" /f >/dev/null 2>&1
    done
    # The port mapping takes effect when the server starts again.
    wineserver -k
    wineserver -w
    touch "$WINEPREFIX/.marovel-ready"
  fi

  # The server's own messages (a pseudo-terminal hanging up makes it dump its
  # objects) go to a log of their own.
  start_wine_display build-win/wineserver.log
  # At 100 % (a layout test that was stopped may have left another scale behind).
  wine reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null 2>&1 || true
  # The first program of a run finishes the prefix's start-up (services, the
  # virtual desktop); done here, it holds up no test.
  wine cmd /c exit >/dev/null 2>&1

  cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DMAROVEL_BUILD_TESTS=ON \
    -DMAROVEL_DEVICE_HOST="$root/build/tests/win32/device_host/marovel-device-host" \
    -DMAROVEL_HUBSIM="$root/build/tools/hubsim/marovel-hubsim" \
    -DMAROVEL_COM1_LINK="$com1" \
    -DMAROVEL_WINE_ENVIRONMENT="WINEPREFIX=$WINEPREFIX;WINEDEBUG=-all" >/dev/null
  cmake --build build-win -j "$jobs"
  (cd build-win && ctest --output-on-failure -j2)
}

if $zip_only; then
  build_programs
else
  build_and_test
fi

# The package: each program needs only the DLLs that come with Windows.
version=$(sed -n 's/.*kVersion\[\] = "\(.*\)";/\1/p' build-win/generated/res/version.h)
stage=build-win/package/marovel-$version-win64
rm -rf build-win/package
mkdir -p "$stage"
# strip writes a new time stamp into each PE header: SOURCE_DATE_EPOCH.
for exe in src/app/marovel.exe src/cli/marovel-cli.exe; do
  x86_64-w64-mingw32-strip -o "$stage/$(basename "$exe")" "build-win/$exe"
done
# Import names come in either case (comdlg32.dll, SETUPAPI.dll); bcrypt.dll
# (random bytes for unit ids) is there since Windows Vista.
system_dlls='^(KERNEL32|USER32|GDI32|COMCTL32|COMDLG32|ADVAPI32|SHELL32|SETUPAPI|BCRYPT|msvcrt)\.dll$'
for exe in "$stage"/*.exe; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
  echo "windows: $(basename "$exe") $(stat -c %s "$exe") bytes, needs:" $dlls
  if grep -Eiv "$system_dlls" <<<"$dlls" >/dev/null; then
    echo "windows: $(basename "$exe") needs a DLL that Windows does not have" >&2
    exit 1
  fi
done
cp scripts/windows-readme.txt "$stage/README.txt"
sed -i 's/$/\r/' "$stage/README.txt"
# Modes and times as the zip should hold them, whatever the umask and the
# clock; entries sorted, times in UTC (a zip holds local times), no extra
# fields with owners or further times (-X).
chmod 755 "$stage" "$stage"/*.exe
chmod 644 "$stage/README.txt"
find "$stage" -exec touch -d "@$SOURCE_DATE_EPOCH" {} +
zip=marovel-$version-win64.zip
pack() {  # the zip's path
  rm -f "$1"
  (cd build-win/package &&
    find "marovel-$version-win64" | LC_ALL=C sort | TZ=UTC zip -q -X -@ "$1")
}
mkdir -p build-win/unsigned
pack "$root/build-win/unsigned/$zip"
source_tree_id >build-win/source-tree
echo "windows: build-win/unsigned/$zip ($(stat -c %s "build-win/unsigned/$zip") bytes)"
if $zip_only; then
  exit 0
fi

if $test_signing; then
  rm -rf build-win/test-signing
  while IFS='=' read -r name value; do
    export "$name=$value"
  done < <(bash scripts/sign-windows.sh --make-test-certificate "$root/build-win/test-signing")
fi
bash scripts/sign-windows.sh "$stage/marovel.exe" "$stage/marovel-cli.exe"
find "$stage" -exec touch -d "@$SOURCE_DATE_EPOCH" {} +
pack "$root/build-win/$zip"
echo "windows: build-win/$zip ($(stat -c %s "build-win/$zip") bytes)"

# The installer, from the same programs, signed the same way; then installed,
# run, upgraded and removed under Wine.
msi=build-win/marovel-$version-x64.msi
rm -f "$msi"
bash packaging/windows/build-msi.sh "$stage" "$version" "$msi"
bash scripts/sign-windows.sh "$msi"
if [[ -n ${MAROVEL_SIGN_CERT:-} ]]; then
  for file in "$stage/marovel.exe" "$stage/marovel-cli.exe" "$msi"; do
    osslsigncode verify ${MAROVEL_SIGN_CA:+-CAfile "$MAROVEL_SIGN_CA"} -in "$file" >/dev/null
  done
  echo "windows: signatures verified"
fi
bash tests/win32/msi_install_test.sh wine "$msi" build-win/tests/win32/win32_program_tests.exe
echo "windows: $msi"
