#!/usr/bin/env bash
# Installs what is missing, builds, and runs Marovel.
# On a desktop the window opens for you. Without a display, a demo runs the
# real window on a virtual display against the simulated hub, saves
# screenshots under build/demo/ and prints what happened.
set -euo pipefail
cd "$(dirname "$0")/.."

have_display() { [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; }

if have_display; then
  bash scripts/setup.sh run
else
  bash scripts/setup.sh run display
fi
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target marovel marovel-demo marovel-hubsim

if have_display; then
  exec build/src/app/marovel "$@"
fi
echo "run: no display; running the demo on a virtual display against the simulated hub" >&2
exec xvfb-run -a -s "-screen 0 1280x800x24" build/tools/demo/marovel-demo --out build/demo "$@"
