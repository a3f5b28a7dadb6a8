#!/usr/bin/env bash
# Compiles (syntax and warnings only, no code) every .cpp of src/main, src/engine and src/cuentas
# with the Windows cross compiler, so platform-neutral code that would not build for Windows shows
# up without a Windows build; and the window layer's Windows side (the WebView2 adapter, the Win32
# window) with the logic it shares, which need no library but the system's.
#
#   scripts/check_mingw_syntax.sh [FILE...]     (default: all of them)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || {
  echo "check_mingw_syntax: $cxx is missing: run scripts/install.sh" >&2
  exit 1
}
[ -d /usr/include/nlohmann ] || {
  echo "check_mingw_syntax: nlohmann-json3-dev is missing: run scripts/install.sh" >&2
  exit 1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The settings header with placeholders: only its shape matters here.
mkdir -p "$scratch/generated" "$scratch/include"
sed -e 's/@[A-Za-z0-9_]*@/placeholder/g' "$here/cmake/build_settings.h.in" \
  >"$scratch/generated/build_settings.h"
# nlohmann-json is headers only: the host's copy serves, without the rest of /usr/include.
ln -s /usr/include/nlohmann "$scratch/include/nlohmann"

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(cd "$here" && {
    find src/main src/engine src/cuentas src/platform/webview/win32 -name '*.cpp'
    echo src/platform/webview/page_bridge.cpp
  } | sort)
fi
[ ${#files[@]} -gt 0 ] || {
  echo "check_mingw_syntax: no source files found" >&2
  exit 1
}

export cxx scratch here
check_one() {
  local file=$1 out
  if out=$(cd "$here" && "$cxx" -std=c++23 -fsyntax-only -Wall -Wextra -Werror \
    -Wno-missing-field-initializers -DUNICODE -D_UNICODE -DNOMINMAX -DWIN32_LEAN_AND_MEAN \
    -D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -I src -I "$scratch/generated" -isystem "$scratch/include" \
    "$file" 2>&1); then
    echo "ok $file"
  else
    printf 'FAILED %s\n%s\n' "$file" "$out"
    return 1
  fi
}
export -f check_one

status=0
printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "${JOBS:-$(nproc)}" bash -c 'check_one "$1"' _ \
  >"$scratch/results" || status=1
grep -v '^ok ' "$scratch/results" || true
failed=$(grep -c '^FAILED ' "$scratch/results" || true)
echo "check_mingw_syntax: ${#files[@]} files, $failed failed"
exit $status
