#!/usr/bin/env bash
# with_wine_log.sh CHANNELS -- COMMAND...
# Runs COMMAND (wine and a Windows test) with Wine tracing CHANNELS (in
# WINEDEBUG's syntax, e.g. fixme+process) into a file that MAROVEL_WINE_LOG
# names while the command runs; the Windows programs that the test starts
# trace there too. The trace goes to stderr after the command has ended, and
# the command's status is the script's.
set -euo pipefail
channels=$1
shift 2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export MAROVEL_WINE_LOG=$scratch/wine.log
export WINEDEBUG=-all,$channels
status=0
"$@" 2>"$MAROVEL_WINE_LOG" || status=$?
echo "--- Wine's trace:" >&2
cat "$MAROVEL_WINE_LOG" >&2
exit "$status"
