# Sourced by the scripts that run Windows windows under Wine: starts a
# virtual display and one persistent Wine server for the run (without it
# every program waits about 3 s for Wine's idle shutdown), exports DISPLAY,
# and stops both on exit. WINEPREFIX must be set; the server's own messages
# go to the file named by $1, or to standard error.

start_wine_display() {
  local server_log=${1:-/dev/stderr}
  wine_display_scratch=$(mktemp -d)
  mkfifo "$wine_display_scratch/display"
  # Room for the window at 200 %.
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp \
    3>"$wine_display_scratch/display" 2>/dev/null &
  wine_display_xvfb=$!
  trap stop_wine_display EXIT
  local display
  if ! read -r -t 30 display <"$wine_display_scratch/display"; then
    echo "$(basename "$0"): Xvfb did not start" >&2
    exit 1
  fi
  export DISPLAY=":$display"
  # A server left by an earlier run would not see this display.
  wineserver -k 2>/dev/null || true
  wineserver -p >"$server_log" 2>&1
  # The virtual desktop as large as the display.
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d 1600x1200 /f \
    >/dev/null 2>&1
}

stop_wine_display() {
  wineserver -k 2>/dev/null || true
  kill "$wine_display_xvfb" 2>/dev/null || true
  rm -rf "$wine_display_scratch"
}
