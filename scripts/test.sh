#!/usr/bin/env bash
# Sets up, builds and runs every test: host (plain, then ASan+UBSan), fuzzing,
# console unit tests and end-to-end tests against the real host.
# Everything after setup runs in a network namespace of its own with only loopback up, so no test
# can reach an outside address (the monitor sources' default addresses among them).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

step() { printf '\n==== %s ====\n' "$*"; }

if [ "${CORVANE_ISOLATED:-}" != 1 ]; then
  step setup
  scripts/setup.sh
  exec unshare --net -- env CORVANE_ISOLATED=1 bash -c 'ip link set lo up && exec "$0"' "$0"
fi

# Window tests get a virtual display of their own; everything else runs without one.
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
export CORVANE_TEST_DISPLAY=${CORVANE_TEST_DISPLAY:-:97}
Xvfb "$CORVANE_TEST_DISPLAY" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
unset DISPLAY WAYLAND_DISPLAY

step build
scripts/build.sh

step "host tests"
ctest --test-dir .build/release --output-on-failure -j "$jobs"

step "host tests under ASan+UBSan"
cmake -S . -B .build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON >/dev/null
cmake --build .build/asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir .build/asan --output-on-failure -j "$jobs" -LE window

step "fuzzing"
CC=clang CXX=clang++ cmake -S . -B .build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANE_FUZZ=ON -DCORVANE_TESTS=ON >/dev/null
cmake --build .build/fuzz --target fuzz_targets
for f in .build/fuzz/host/tests/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  "$f" -max_total_time="${CORVANE_FUZZ_SECONDS:-60}" -print_final_stats=1 2>&1 | tail -n 3
done

step "console unit tests"
npx vitest run

step "end-to-end tests"
npx vitest run --config e2e/vitest.config.ts
