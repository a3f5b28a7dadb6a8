# shellcheck shell=bash
# Sourced, not run: sets up Wine for the Windows build's tests in a prefix of that build folder.
#
#   . scripts/wine_env.sh build-windows
#   wine_start
#   ctest --test-dir build-windows ...
#   wine_stop
#
# The first Windows program Wine runs starts Wine's own services (services.exe, winedevice,
# explorer...). They inherit that program's output pipe, and ctest then waits for the pipe to close
# until its time-out. wine_start brings the prefix and its services up first, detached from every
# pipe, and keeps the wine server alive across tests; wine_stop ends them all.

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  echo "wine_env.sh: source it: . scripts/wine_env.sh BUILD_DIR" >&2
  exit 2
fi

quorvel_wine_build=${1:-build-windows}
mkdir -p "$quorvel_wine_build"
quorvel_wine_build=$(cd "$quorvel_wine_build" && pwd)
export WINEPREFIX="$quorvel_wine_build/wine"
export WINEDEBUG=-all
# No Mono and no Gecko here: skip the prompts to install them.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset quorvel_wine_build

# Brings the prefix up (made on first use, which takes a while) and leaves a persistent wine
# server with its services running, none of them holding the caller's stdout or stderr.
wine_start() {
  mkdir -p "$WINEPREFIX"
  # The persistent server first: started by wineboot it would end a few seconds after the last
  # Windows process, and a second "wineserver -p" only finds one already running.
  wineserver -p </dev/null >/dev/null 2>&1 || true
  wineboot -i </dev/null >"$WINEPREFIX/wineboot.log" 2>&1 || {
    echo "wine_start: wineboot failed (see $WINEPREFIX/wineboot.log)" >&2
    return 1
  }
}

# Ends the wine server of this prefix and every Windows process in it, and waits until it is gone.
wine_stop() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
}
