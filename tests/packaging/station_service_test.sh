#!/usr/bin/env bash
# The station as systemd runs it from marovel-provision@.service: the unit
# passes systemd-analyze verify, and its ExecStart, run as systemd would
# (a user who is not root, in the dialout group, with the unit's
# environment and working folder, the example configuration's keys),
# provisions a simulated hub, records it in the log and the unit database,
# and ends on SIGTERM with its summary and exit status 143, which the unit
# counts as a clean stop. PID 1 is no systemd where CI runs, so no
# systemctl here.
# station_service_test.sh SOURCE_DIR CLI_DIR HUBSIM
set -uo pipefail
source_dir=$1 cli_dir=$2 hubsim=$3
unit_file=$source_dir/packaging/station/marovel-provision@.service
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

scratch=$(mktemp -d)
hub_pid= station_pid=
cleanup() {
  [[ -n $station_pid ]] && kill -KILL "$station_pid" 2>/dev/null
  [[ -n $hub_pid ]] && kill -TERM "$hub_pid" 2>/dev/null && wait "$hub_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# The unit as installed names /usr/bin/marovel-cli; verified here with the
# built program in its place.
unit_value() {  # key: its values in the unit, one a line
  sed -n "s/^$1=//p" "$unit_file"
}
[[ $(unit_value ExecStart) == "/usr/bin/marovel-cli provision --config /etc/marovel/stations/%i.json" ]] ||
  fail "ExecStart: $(unit_value ExecStart)"
[[ $(unit_value SuccessExitStatus) == 143 ]] || fail "SuccessExitStatus: $(unit_value SuccessExitStatus)"
[[ $(unit_value Restart) == on-failure ]] || fail "Restart: $(unit_value Restart)"
sed "s|/usr/bin/marovel-cli|$cli_dir/marovel-cli|" "$unit_file" >"$scratch/marovel-provision@line1.service"
if ! out=$(systemd-analyze verify --man=no "$scratch/marovel-provision@line1.service" 2>&1) ||
  [[ -n $out ]]; then
  fail "systemd-analyze verify: $out"
fi

if [[ $(id -u) != 0 ]]; then
  echo "the run as the unit's user needs root (setpriv); only the unit file was checked"
  exit $((failures > 0 ? 1 : 77))
fi

# The unit's folders: %S is $scratch/state, the state and logs folders
# are the user's, as StateDirectory= and LogsDirectory= make them.
state=$scratch/state logs=$scratch/log
mkdir -p "$state/marovel" "$logs/marovel" "$scratch/etc"
chown nobody:nogroup "$state/marovel" "$logs/marovel"
chmod 755 "$scratch"

"$hubsim" --always --link "$scratch/line1-a" >"$scratch/hub.out" 2>&1 </dev/null &
hub_pid=$!
for _ in $(seq 200); do [[ -e $scratch/line1-a ]] && break; sleep 0.05; done
[[ -e $scratch/line1-a ]] || { fail "the simulated hub did not start: $(cat "$scratch/hub.out")"; exit 1; }
# What the udev rule does for a station's socket.
chgrp dialout "$(readlink -f "$scratch/line1-a")" && chmod 660 "$(readlink -f "$scratch/line1-a")"

echo '{"format": "marovel-profile", "version": 1, "ports": [{}, {}, {"baud": 115200}, {}]}' \
  >"$scratch/etc/line1-hub.json"
sed -e "s|/etc/marovel/stations|$scratch/etc|" -e "s|/dev/marovel/line1-a|$scratch/line1-a|" \
  -e '/line1-b/d' \
  -e "s|/var/log/marovel|$logs/marovel|" "$source_dir/packaging/station/line1.json" \
  | sed "s|\"$scratch/line1-a\",|\"$scratch/line1-a\"|" >"$scratch/etc/line1.json"

exec_start=$(unit_value ExecStart | sed -e "s|/usr/bin/marovel-cli|$cli_dir/marovel-cli|" \
  -e "s|/etc/marovel/stations|$scratch/etc|" -e 's|%i|line1|g')
environment=()
while read -r assignment; do
  environment+=("${assignment//%S/$state}")
done < <(unit_value Environment)
(cd "$state/marovel" && exec env -i "${environment[@]}" setpriv --reuid=nobody --regid=nogroup \
  --groups=dialout -- $exec_start >"$scratch/out" 2>"$scratch/err") &
station_pid=$!

log=$logs/marovel/line1.log
for _ in $(seq 600); do [[ -s $log ]] && break; sleep 0.05; done
kill -TERM "$station_pid"
wait "$station_pid"
status=$?
station_pid=
[[ $status == 143 ]] || fail "exit status $status, not 143: $(cat "$scratch/err")"
grep -q '^provision: 1 unit in .*: 1 written, 0 unchanged, 0 failed (interrupted)$' "$scratch/err" ||
  fail "no summary: $(cat "$scratch/err")"
[[ $(wc -l <"$log") == 1 ]] || fail "the log: $(cat "$log")"
id=$(sed -n 's/.*"id":"\([0-9a-f-]*\)".*/\1/p' "$log")
db=$state/marovel/units.sqlite
[[ $(stat -c %U "$db") == nobody ]] || fail "the database is not the unit's user's: $(stat -c %U "$db")"
rows=$("$cli_dir/marovel-cli" units --db "$db" --csv | cut -d, -f1,5,13 | tail -n +2)
[[ $rows == "$id,line1,written" ]] || fail "the database holds: $rows (log: $(cat "$log"))"

exit $((failures > 0 ? 1 : 0))
