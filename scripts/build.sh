#!/usr/bin/env bash
# Builds the console into dist/ and the host into .build/release.
#   scripts/build.sh            both
#   scripts/build.sh console    the console only
#   scripts/build.sh host       the host and the service only
# The host is built with clang, as the sanitizer and fuzz build of the test command is.
set -euo pipefail
cd "$(dirname "$0")/.."
part=${1:-all}

if [ "$part" = all ] || [ "$part" = console ]; then
  npm run build
fi
if [ "$part" = all ] || [ "$part" = host ]; then
  cmake -S . -B .build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ ${CORVANE_CMAKE_ARGS:-} >/dev/null
  cmake --build .build/release
fi
