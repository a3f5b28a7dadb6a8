#!/usr/bin/env bash
# Runs one Windows test program that opens windows, under Wine on a private X display. It uses a
# Wine prefix of its own (wine-x in the build folder) whose services start on that display: the
# shared prefix's services start without one, and Wine's desktop would then have a size of its
# own instead of the display's.
#
#   scripts/wine_window_test.sh BUILD_DIR PROGRAM [ARGS...]
set -euo pipefail
if [ "${1:-}" != --on-display ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" --on-display "$@"
fi
shift
build_dir=$1
shift
export WINEPREFIX
WINEPREFIX="$(cd "$build_dir" && pwd)/wine-x"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# As in wine_env.sh: the services detached from this script's pipes, the server kept alive.
wineserver -p </dev/null >/dev/null 2>&1 || true
wineboot -i </dev/null >"$WINEPREFIX/wineboot.log" 2>&1 || {
  echo "wine_window_test: wineboot failed (see $WINEPREFIX/wineboot.log)" >&2
  exit 1
}
status=0
wine "$@" || status=$?
wineserver -k </dev/null >/dev/null 2>&1 || true
wineserver -w </dev/null >/dev/null 2>&1 || true
exit $status
