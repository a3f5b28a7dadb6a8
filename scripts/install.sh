#!/usr/bin/env bash
# Installs every Debian package that building, testing and the window tests need. Idempotent.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev
  libcurl4-openssl-dev libssl-dev openssl curl
  nlohmann-json3-dev libcpp-httplib-dev libzip-dev libpng-dev libbrotli-dev brotli
  libgtest-dev libgmock-dev libx11-dev libxext-dev
  clang clang-format libclang-rt-14-dev
  xvfb xauth x11-utils xdotool imagemagick dbus-x11 at-spi2-core
  mingw-w64-tools binutils-mingw-w64-x86-64
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
  wine wine64 dpkg-dev xz-utils bzip2 file
  python3 python3-requests zip
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
