#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test: unit, integration and window tests, then the
# unit and integration tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh
scripts/build.sh
jobs=$(nproc)
ctest --test-dir build --output-on-failure -j "$jobs"
scripts/fuzz.sh
if [ "${QUORVEL_SKIP_SANITIZERS:-0}" != 1 ]; then
  BUILD_DIR=build-asan scripts/build.sh -DQUORVEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE window
fi
