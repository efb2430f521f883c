#!/usr/bin/env bash
# Sets up, builds and runs every test: console unit tests; host and service tests, plain and under
# ASan+UBSan; fuzzing; window tests; end-to-end tests against the real host. After setup every step
# runs in a network namespace of its own with only loopback up, so no test can reach an outside
# address (the monitor sources' default addresses among them): as root, or else in a user namespace
# of its own where the system allows them.
# Ends with a table of its steps and their durations; the logs are in .build/test-logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
export CORVANE_TEST_STARTED=${CORVANE_TEST_STARTED:-$(date +%s.%N)}

# The runner is a node script; on a machine without node, the system's packages bring it.
command -v node >/dev/null 2>&1 || scripts/setup.sh system
exec node scripts/test-run.mjs
