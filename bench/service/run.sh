#!/usr/bin/env bash
# Saves of a 200-record net from 50 clients at once against corvane-service, on SQLite and on
# PostgreSQL (a throwaway durable cluster); prints saves per second and latency percentiles.
# Everything runs on loopback in a network namespace of its own. Extra arguments go to the
# benchmark, e.g. --backend sqlite --seconds 30.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${CORVANE_BENCH_BUILD:-.build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" corvane-service corvane_service_bench >/dev/null
exec unshare --net -- bash -c 'ip link set lo up && exec "$0" "$@"' "$build/service/corvane_service_bench" "$@"
