#!/usr/bin/env bash
# Builds the launcher (the core libraries, the platform layer and the extension) with link-time
# optimisation into build-odr/ (or $ODR_BUILD_DIR), where GCC sees every type of the program at
# once: a One Definition Rule violation (-Wodr), such as two different types of one name, fails
# the build. No tests are built.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${ODR_BUILD_DIR:-build-odr}
flags="-Wodr -Werror"
# A unity build, as the test script's: two definitions of one name that meet in one batch fail
# to compile, the others fail the link.
cmake -S . -B "$build_dir" -G Ninja -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON \
  -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON -DCMAKE_CXX_FLAGS_RELEASE=-O1 \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$flags" "$@" >/dev/null
cmake --build "$build_dir" --target quorvel-launcher
echo "odr: ok"
