#!/usr/bin/env bash
# Checks that the installed marovel-cli does its job on this system: against
# the installed marovel-hubsim on a pseudo-terminal it writes a profile,
# reads it back and compares. install-check.sh runs it on the host and inside
# a fresh Debian 12 without Qt, so it needs nothing but bash and coreutils.
set -euo pipefail

fail() {
  echo "installed-cli-check: $*" >&2
  exit 1
}

for program in marovel-cli marovel-hubsim; do
  [[ $(command -v "$program") == /usr/bin/$program ]] || fail "$program is not /usr/bin/$program"
done
marovel-cli --version

scratch=$(mktemp -d)
hub_pid=''
cleanup() {
  if [[ -n $hub_pid ]]; then
    kill "$hub_pid" 2>/dev/null || true
    wait "$hub_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# The simulated hub; its first line says that its port is ready.
mkfifo "$scratch/hub.out" "$scratch/hub.in"
marovel-hubsim --always --link "$scratch/hub" <"$scratch/hub.in" >"$scratch/hub.out" 2>&1 &
hub_pid=$!
exec 3>"$scratch/hub.in" 4<"$scratch/hub.out"
read -r -t 20 first <&4 || fail "marovel-hubsim did not start"
[[ $first == "marovel-hubsim: hub port at "* ]] || fail "marovel-hubsim said: $first"
# The rest of its log goes to a file, so that it never blocks on a full pipe.
cat <&4 >"$scratch/hub.log" &

echo '{"format": "marovel-profile", "version": 1, "ports": [{}, {}, {"baud": 115200}, {}]}' \
  >"$scratch/port3.json"
marovel-cli write "$scratch/port3.json" --port "$scratch/hub" --wait 20 ||
  fail "write failed with exit $?"
marovel-cli read --port "$scratch/hub" --wait 20 --format text >"$scratch/read.txt" ||
  fail "read failed with exit $?"
grep -Eq '^distribution port 3 +115200 ' "$scratch/read.txt" ||
  fail "the hub does not hold what was written: $(cat "$scratch/read.txt")"
status=0
marovel-cli diff "$scratch/port3.json" --port "$scratch/hub" --wait 20 || status=$?
((status == 0)) || fail "diff after write: exit $status"

# "q" and Enter end the hub; it removes its link.
echo q >&3
wait "$hub_pid" || fail "marovel-hubsim ended with exit $?"
hub_pid=''
[[ ! -e $scratch/hub ]] || fail "marovel-hubsim left its link behind"
echo "installed-cli-check: marovel-cli wrote, read and compared a simulated hub"
