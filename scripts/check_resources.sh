#!/usr/bin/env bash
# Compiles the Windows resources (config/quorvel.rc) with the MinGW resource compiler into a
# temporary folder, and checks that the result holds the icon group, version block and manifest.
set -euo pipefail
cd "$(dirname "$0")/../config"
windres=x86_64-w64-mingw32-windres
command -v "$windres" >/dev/null || { echo "missing $windres (binutils-mingw-w64-x86-64)" >&2; exit 1; }
# The resource compiler runs the C preprocessor; the host's serves when MinGW's gcc is absent.
preprocess=()
if ! command -v x86_64-w64-mingw32-gcc >/dev/null; then
  preprocess=(--preprocessor=cpp --preprocessor-arg=-DRC_INVOKED)
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$windres" "${preprocess[@]}" -i quorvel.rc -O res -o "$out/quorvel.res"
"$windres" "${preprocess[@]}" -i quorvel.rc -O coff -o "$out/quorvel.o"
"$windres" -i "$out/quorvel.res" -O rc -o "$out/decompiled.rc"

expect() {
  grep -qF -- "$1" "$out/decompiled.rc" || { echo "resources: missing $1" >&2; exit 1; }
}
expect '32512 14 /* RT_GROUP_ICON */'
expect 'LANGUAGE 9, 1'
expect 'Has 7 elements'
expect 'FILEVERSION 1, 21, 0, 0'
expect 'PRODUCTVERSION 1, 21, 0, 0'
expect 'FILEFLAGSMASK 0x3f'
expect 'FILEOS 0x40004'
expect 'FILETYPE 0x1'
expect 'BLOCK "000004b0"'
expect 'VALUE "CompanyName", "Quorvel"'
expect 'VALUE "FileDescription", "Quorvel Launcher"'
expect 'VALUE "FileVersion", "1.21.0"'
expect 'VALUE "ProductName", "Quorvel Launcher"'
expect 'VALUE "ProductVersion", "1.21.0"'
expect 'VALUE "Translation", 0x0, 1200'
expect '1 24 /* RT_MANIFEST */'
expect 'Microsoft.Windows.Common-Controls'
echo "resources: ok"
