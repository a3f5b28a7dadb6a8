#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test: unit, integration and window tests; then all
# of them again under AddressSanitizer and UndefinedBehaviorSanitizer (leak detection on; the
# web-process extension is built without them, so the window tests run the sanitized launcher),
# and the unit and integration tests under ThreadSanitizer.
#
# These builds are unity builds (CMake joins each target's files in batches): they compile in
# about half the time and test the same code. A file that does not compile alone still shows in
# a developer's own build (scripts/build.sh, one file at a time).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh
unity=-DCMAKE_UNITY_BUILD=ON
scripts/build.sh "$unity"
# The tests wait on processes, sockets and windows more than they compute: a few more at once
# than there are cores keeps the cores busy.
jobs=$(($(nproc) + 2))
ctest --test-dir build --output-on-failure -j "$jobs"
scripts/fuzz.sh
if [ "${QUORVEL_SKIP_SANITIZERS:-0}" != 1 ]; then
  # The sanitizers' options and suppressions come with each test (tests/CMakeLists.txt).
  BUILD_DIR=build-asan scripts/build.sh "$unity" -DQUORVEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
  # Only the test programs: the window tests, which need the rest, do not run here.
  BUILD_DIR=build-tsan BUILD_TARGETS="platform_tests engine_tests cuentas_tests main_tests" \
    scripts/build.sh "$unity" -DQUORVEL_TSAN=ON -DCMAKE_BUILD_TYPE=Debug
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -LE window
fi
