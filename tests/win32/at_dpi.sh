#!/usr/bin/env bash
# at_dpi.sh WINE DPI -- COMMAND...
# Runs COMMAND with the Wine prefix's display scale at DPI dots per inch (96
# is 100 %, 144 is 150 %, 192 is 200 %) and puts the prefix's setting back
# afterwards, also when COMMAND fails. Every program that Wine starts
# meanwhile reads the new scale, so nothing else may run in the prefix at the
# same time (ctest: RUN_SERIAL).
set -euo pipefail
wine=$1 dpi=$2
shift 3

key='HKCU\Control Panel\Desktop'
before=$({ "$wine" reg query "$key" /v LogPixels 2>/dev/null || true; } |
  sed -n 's/.*LogPixels *REG_DWORD *\(0x[0-9a-fA-F]*\).*/\1/p')
restore() {
  if [[ -n $before ]]; then
    "$wine" reg add "$key" /v LogPixels /t REG_DWORD /d "$((before))" /f >/dev/null 2>&1
  else
    "$wine" reg delete "$key" /v LogPixels /f >/dev/null 2>&1
  fi
}
trap restore EXIT
"$wine" reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
"$@"
