#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test: unit, integration and window tests; then all
# of them again under AddressSanitizer and UndefinedBehaviorSanitizer (leak detection on; the
# web-process extension is built without them, so the window tests run the sanitized launcher),
# and the unit and integration tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh
scripts/build.sh
jobs=$(nproc)
ctest --test-dir build --output-on-failure -j "$jobs"
scripts/fuzz.sh
if [ "${QUORVEL_SKIP_SANITIZERS:-0}" != 1 ]; then
  # The sanitizers' options and suppressions come with each test (tests/CMakeLists.txt).
  BUILD_DIR=build-asan scripts/build.sh -DQUORVEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
  BUILD_DIR=build-tsan scripts/build.sh -DQUORVEL_TSAN=ON -DCMAKE_BUILD_TYPE=Debug
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -LE window
fi
