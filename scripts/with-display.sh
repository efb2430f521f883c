#!/usr/bin/env bash
# Runs a command with a virtual X display of its own (Xvfb), named to the window tests in
# CORVANE_TEST_DISPLAY; nothing else sees it. Usage: scripts/with-display.sh <command> [args...]
set -euo pipefail
ready=$(mktemp)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -f "$ready"
}
trap cleanup EXIT
# Xvfb picks a free display and writes its number once it accepts clients. -noreset: by default
# it resets itself whenever its last client leaves, which is between every two window tests.
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$ready" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 200); do
  [ -s "$ready" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "with-display.sh: Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$ready" ] || { echo "with-display.sh: Xvfb gave no display within 10 s" >&2; exit 1; }
export CORVANE_TEST_DISPLAY=":$(head -n1 "$ready")"
unset DISPLAY WAYLAND_DISPLAY
"$@"
