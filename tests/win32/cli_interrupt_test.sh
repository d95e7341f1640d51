#!/usr/bin/env bash
# cli_interrupt_test.sh WINE MAROVEL_CLI_EXE
# Ctrl-C on marovel-cli.exe while it waits for a hub that says nothing (run
# under marovel-device-host, whose device behind COM1 stays silent). Wine
# turns SIGINT into the console's Ctrl-C event, as a console window does on
# Windows: the program must stop waiting, close the port and end with 130,
# long before its --wait is over, having printed no profile.
set -euo pipefail
wine=$1 exe=$2

scratch=$(mktemp -d)
cli=
cleanup() {
  if [[ -n $cli ]]; then kill "$cli" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
mkfifo "$scratch/err"
"$wine" "$exe" read --port COM1 --wait 60 >"$scratch/out" 2>"$scratch/err" &
cli=$!
exec 3<"$scratch/err"
waiting=
while IFS= read -r -t 30 line <&3; do
  if [[ $line == "waiting for the hub on COM1 to power up"* ]]; then
    waiting=$line
    break
  fi
  echo "cli_interrupt_test.sh: before the wait: $line" >&2
done
if [[ -z $waiting ]]; then
  echo "cli_interrupt_test.sh: marovel-cli.exe never said it waits" >&2
  exit 1
fi

started=$(date +%s%N)
kill -INT "$cli"
status=0
wait "$cli" || status=$?
cli=
ended=$(date +%s%N)
rest=$(cat <&3)
rest=${rest//$'\r'/}  # Windows text mode: CR LF
echo "marovel-cli.exe: $waiting; Ctrl-C; exit $status after $(((ended - started) / 1000000)) ms"
failed=0
if [[ $status != 130 ]]; then
  echo "cli_interrupt_test.sh: exit code $status, not 130" >&2
  failed=1
fi
if [[ $rest != "COM1: interrupted" ]]; then
  echo "cli_interrupt_test.sh: after Ctrl-C it said: $rest" >&2
  failed=1
fi
if [[ -s $scratch/out ]]; then
  echo "cli_interrupt_test.sh: it printed: $(cat "$scratch/out")" >&2
  failed=1
fi
exit "$failed"
