#!/usr/bin/env bash
# Sets up the machine, builds, lays the stand-in engine where the launcher looks for the engine's
# files (the "app" folder beside the executable), and starts the launcher.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh
scripts/build.sh
rm -rf build/app
mkdir -p build/app
cp -r tests/engine_standin/. build/app/
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" build/quorvel-launcher
fi
exec build/quorvel-launcher
