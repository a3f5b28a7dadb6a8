#!/usr/bin/env bash
# Sets up the machine, builds into build/ (or $BUILD_DIR), lays the stand-in engine where the
# launcher looks for the engine's files (the "app" folder beside the executable), and starts the
# launcher.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
scripts/install.sh
scripts/build.sh
rm -rf "$build_dir/app"
mkdir -p "$build_dir/app"
cp -r tests/engine_standin/. "$build_dir/app/"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$build_dir/quorvel-launcher"
fi
exec "$build_dir/quorvel-launcher"
