#!/usr/bin/env bash
# Takes pictures of the Windows window under Wine at 100 %, 150 % and 200 %
# for the README: docs/main-window-windows.png, -150.png and -200.png, and
# the English window at 100 %: docs/main-window-windows-en.png.
# Needs what scripts/windows.sh has made (build-win/src/app/marovel.exe and
# its Wine prefix) and imagemagick; run it while windows.sh is not running,
# since it takes over the prefix's Wine server.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export WINEPREFIX=$root/build-win/wine-prefix
export WINEDEBUG=-all
program=$root/build-win/src/app/marovel.exe
if [[ ! -f $program || ! -f $WINEPREFIX/.marovel-ready ]]; then
  echo "windows-screenshots: run scripts/windows.sh first" >&2
  exit 1
fi

source "$root/scripts/wine-display.sh"
start_wine_display
scratch=$(mktemp -d)

# The window alone: the desktop around it cut away, once two pictures in a
# row half a second apart show it the same (it has opened and drawn itself).
shoot() {
  local out=$1 previous='' current
  for _ in $(seq 60); do
    import -window root -trim +repage "$scratch/shot.png" 2>/dev/null
    current=$(identify -format '%wx%h %#' "$scratch/shot.png")
    if [[ $current == "$previous" && ${current%%x*} -gt 300 ]]; then
      cp "$scratch/shot.png" "$out"
      echo "windows-screenshots: $out (${current%% *})"
      return 0
    fi
    previous=$current
    sleep 0.5
  done
  echo "windows-screenshots: the window did not settle" >&2
  return 1
}

key='HKCU\Control Panel\Desktop'
trap 'wine reg delete "$key" /v LogPixels /f >/dev/null 2>&1 || true; stop_wine_display; rm -rf "$scratch"' EXIT
for scale in 96::zh 144:-150:zh 192:-200:zh 96:-en:en; do
  IFS=: read -r dpi suffix lang <<<"$scale"
  wine reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  wine "$program" --lang "$lang" >/dev/null 2>&1 &
  running=$!
  shoot "$root/docs/main-window-windows$suffix.png"
  kill "$running"
  wait "$running" || true
done
