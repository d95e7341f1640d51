#!/usr/bin/env bash
# with_hubsim.sh HUBSIM LINK -- COMMAND...
# Runs COMMAND (wine and a Windows test) with the simulated hub on the
# pseudo-terminal behind LINK, the path that Wine shows as COM1, and exits
# with COMMAND's status. The hub takes configuration at all times; its log
# is in the file MAROVEL_HUBSIM_LOG names while the command runs, and goes to
# stderr after the command's output.
set -euo pipefail
hubsim=$1 link=$2
shift 3

scratch=$(mktemp -d)
mkfifo "$scratch/out"
"$hubsim" --always --link "$link" >"$scratch/out" 2>&1 &
hub=$!
trap 'kill "$hub" 2>/dev/null; wait "$hub" 2>/dev/null; rm -rf "$scratch"' EXIT
exec 3<"$scratch/out"
# The hub names its port, then the link once it points there.
while IFS= read -r -t 10 line <&3; do
  if [[ $line == "marovel-hubsim: linked "* ]]; then
    break
  fi
done
if [[ ${line:-} != "marovel-hubsim: linked "* ]]; then
  echo "with_hubsim.sh: the simulated hub did not start" >&2
  exit 125
fi
cat <&3 >"$scratch/log" &
export MAROVEL_HUBSIM_LOG=$scratch/log

status=0
"$@" || status=$?
echo "--- simulated hub:" >&2
cat "$scratch/log" >&2 || true
exit "$status"
