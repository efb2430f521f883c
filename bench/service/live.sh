#!/usr/bin/env bash
# 2,000 listeners polling one shared live check-in list every 3 s while the operator saves every
# 5 s, against corvane-service and, in the same run, nginx serving the same JSON as a static file;
# prints requests/s and latency percentiles of both. Loopback only, in a network namespace of its
# own. Extra arguments go to the benchmark, e.g. --seconds 30 --connections 128.
set -euo pipefail
cd "$(dirname "$0")/../.."
command -v nginx >/dev/null || { echo "live.sh: nginx is missing (scripts/setup.sh system installs nginx-light)" >&2; exit 2; }
build=${CORVANE_BENCH_BUILD:-.build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" corvane-service corvane_live_bench >/dev/null
exec unshare --net -- bash -c 'ip link set lo up && exec "$0" "$@"' "$build/service/corvane_live_bench" "$@"
