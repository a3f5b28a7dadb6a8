#!/usr/bin/env bash
# Cross-compiles the Windows x64 build into build-windows/ (or $BUILD_DIR): the static libraries
# (scripts/windows_deps.sh, cached by version), then quorvel-launcher.exe, the stand-in engine
# and the test programs. Extra arguments go to CMake's configure step.
#
#   scripts/build_windows.sh [-DOPTION=VALUE...]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-windows}
deps=$(scripts/windows_deps.sh)
# Other libraries than the build folder was configured with: pkg-config's answers are cached
# there, so configure afresh.
fresh=()
if [ -f "$build_dir/CMakeCache.txt" ] &&
  [ "$(cat "$build_dir/windows-deps-prefix" 2>/dev/null)" != "$deps" ]; then
  fresh=(--fresh)
fi
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Release, without the debug information a test run does not need: smaller objects, quicker to
# compile and link. A unity build (each target's files compiled in batches): about half the time.
cmake "${fresh[@]}" -S . -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_UNITY_BUILD=ON -DQUORVEL_WINDOWS_DEPS="$deps" "${launcher[@]}" "$@" \
  >/dev/null
echo "$deps" >"$build_dir/windows-deps-prefix"
cmake --build "$build_dir" ${JOBS:+-j "$JOBS"}
