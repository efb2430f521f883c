#!/usr/bin/env bash
# Builds the console into dist/ and the host into .build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
npm run build
cmake -S . -B .build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build .build/release
