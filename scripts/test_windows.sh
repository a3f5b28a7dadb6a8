#!/usr/bin/env bash
# Runs the Windows build's tests (scripts/build_windows.sh first) under Wine, in a Wine prefix
# inside the build folder. Extra arguments go to ctest.
#
#   scripts/test_windows.sh [-R PATTERN ...]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-windows}
[ -f "$build_dir/CTestTestfile.cmake" ] || {
  echo "test_windows: no Windows build in $build_dir: run scripts/build_windows.sh" >&2
  exit 1
}
# shellcheck source=scripts/wine_env.sh
. scripts/wine_env.sh "$build_dir"
# Wine's services start before ctest, detached from its pipes, and end after it.
wine_start
trap wine_stop EXIT
status=0
# Now and then Wine fails to start a program at all (no output, a few milliseconds, seen twice
# in some thousand starts on a loaded machine): a test gets a second run, and fails when that
# fails too.
ctest --test-dir "$build_dir" --output-on-failure -j "${JOBS:-2}" --repeat until-pass:2 "$@" ||
  status=$?
echo "test_windows: left out under Wine, with their reasons: $build_dir/wine-excluded.txt"
exit $status
