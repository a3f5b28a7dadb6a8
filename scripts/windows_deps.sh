#!/usr/bin/env bash
# Builds the static libraries the Windows build links (googletest, brotli, libpng, libzip, curl
# over Schannel, nlohmann-json, cpp-httplib, OpenSSL for the tests' HTTPS fakes, plus Debian's
# mingw zlib) from Debian's own source packages, and prints the prefix that holds them.
#
#   scripts/windows_deps.sh [DEPS_ROOT]
#
# DEPS_ROOT defaults to ${XDG_CACHE_HOME:-$HOME/.cache}/quorvel-launcher/windows-deps, outside
# the tree, so that a later clean clone on the same machine finds what an earlier one built. The
# prefix is DEPS_ROOT/<key>, the key a hash of the package versions, the compiler and this
# recipe; DEPS_ROOT/current points at the last one built. A second run with the same versions
# builds nothing. Only what the Windows build links is built: static libraries, no tools, tests
# or documents, and curl with HTTP and HTTPS over Schannel alone. Sources come through a private deb-src list and private apt state under
# DEPS_ROOT/apt: the machine's apt setup is read, never changed. Progress goes to stderr, build
# logs to DEPS_ROOT/logs, and only the prefix to stdout.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
root=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel-launcher/windows-deps}
mkdir -p "$root"
root=$(cd "$root" && pwd)
jobs=${JOBS:-$(nproc)}
toolchain=$here/cmake/mingw-w64-x86_64.cmake
seeds=$here/scripts/windows_deps
started=$SECONDS

log() { echo "windows_deps: $*" >&2; }
die() {
  log "$*"
  exit 1
}

# Debian's own interpreter: a version-manager shim in PATH costs seconds a call.
py=/usr/bin/python3
[ -x "$py" ] || py=python3

for tool in apt-get apt-cache dpkg-source cmake ninja make perl "$py" flock \
  x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix; do
  command -v "$tool" >/dev/null || die "$tool is missing: run scripts/install.sh"
done
[ -f /usr/x86_64-w64-mingw32/lib/libz.a ] ||
  die "libz-mingw-w64-dev is missing: run scripts/install.sh"

# Two builds sharing one root must not interleave.
exec 9>"$root/.lock"
flock 9

# --- a private apt that fetches Debian's source packages --------------------------------------

apt_dir=$root/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d" \
  "$apt_dir/keys"

# The deb-src lines mirror the machine's own Debian entries (its mirror, its release and that
# release's -updates and -security suites), read from both apt source formats.
"$py" - "$apt_dir" >"$apt_dir/sources.list.new" <<'EOF'
import glob, hashlib, os, re, sys

apt_dir = sys.argv[1]

def os_release():
    values = {}
    for path in ("/etc/os-release", "/usr/lib/os-release"):
        try:
            with open(path) as f:
                for line in f:
                    key, _, value = line.strip().partition("=")
                    values.setdefault(key, value.strip('"'))
        except OSError:
            pass
    return values

release = os_release()
codename = release.get("VERSION_CODENAME", "")
if not codename:
    try:
        codename = open("/etc/debian_version").read().strip().split("/")[0]
    except OSError:
        codename = ""
if not codename or not re.fullmatch(r"[a-z]+", codename):
    sys.exit("cannot tell this machine's Debian release from /etc/os-release")
wanted = {codename, codename + "-updates", codename + "-security", codename + "/updates"}

entries = []  # (uri, suite, components, signed_by)

def one_line(path):
    with open(path) as f:
        for raw in f:
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            options = {}
            m = re.match(r"(deb|deb-src)\s+\[([^\]]*)\]\s+(.*)", line)
            if m:
                kind, opts, rest = m.groups()
                for opt in opts.split():
                    k, _, v = opt.partition("=")
                    options[k.lower()] = v
            else:
                parts = line.split(None, 1)
                if len(parts) < 2 or parts[0] not in ("deb", "deb-src"):
                    continue
                kind, rest = parts
            fields = rest.split()
            if len(fields) < 3:
                continue
            entries.append((fields[0], fields[1], fields[2:], options.get("signed-by", "")))

def deb822(path):
    with open(path) as f:
        text = f.read()
    for stanza in re.split(r"\n\s*\n", text):
        fields, key = {}, None
        for raw in stanza.splitlines():
            if raw.startswith("#"):
                continue
            if raw[:1] in (" ", "\t") and key:
                fields[key] += "\n" + raw.strip()
                continue
            key, _, value = raw.partition(":")
            key = key.strip().lower()
            fields[key] = value.strip()
        if "deb" not in fields.get("types", "").split():
            continue
        if fields.get("enabled", "yes").lower() == "no":
            continue
        signed_by = fields.get("signed-by", "")
        if "BEGIN PGP" in signed_by:
            # An inline key: keep it as a file of its own for the private list.
            key_lines = ("" if l == "." else l for l in signed_by.splitlines())
            key_text = "\n".join(key_lines).strip("\n") + "\n"
            name = hashlib.sha256(key_text.encode()).hexdigest()[:16] + ".asc"
            key_path = os.path.join(apt_dir, "keys", name)
            with open(key_path, "w") as k:
                k.write(key_text)
            signed_by = key_path
        for uri in fields.get("uris", "").split():
            for suite in fields.get("suites", "").split():
                entries.append((uri, suite, fields.get("components", "").split(), signed_by))

paths = ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list"))
for path in paths:
    if os.path.isfile(path):
        one_line(path)
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    deb822(path)

lines, seen = [], set()
for uri, suite, components, signed_by in entries:
    if suite not in wanted or "main" not in components:
        continue
    if (uri, suite) in seen:
        continue
    seen.add((uri, suite))
    lines.append((uri, suite, signed_by))
if not any(suite == codename for _, suite, _ in lines):
    keyring = "/usr/share/keyrings/debian-archive-keyring.gpg"
    lines.append(("http://deb.debian.org/debian", codename, keyring if os.path.exists(keyring) else ""))
for uri, suite, signed_by in lines:
    option = f" [signed-by={signed_by}]" if signed_by else ""
    print(f"deb-src{option} {uri} {suite} main")
EOF
mv "$apt_dir/sources.list.new" "$apt_dir/sources.list"

apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Get::List-Cleanup=false"
)
# As root apt downloads as _apt, who may not write here.
[ "$(id -u)" -eq 0 ] && apt_opts+=(-o "APT::Sandbox::User=root")

# The source lists are fetched again once a day, when the list itself changed, or when
# WINDOWS_DEPS_REFRESH=1; in between a run needs no network to find the cache up to date.
stamp=$apt_dir/updated
list_sum=$(sha256sum <"$apt_dir/sources.list" | cut -c1-64)
if [ "${WINDOWS_DEPS_REFRESH:-0}" = 1 ] || [ ! -f "$stamp" ] ||
  [ "$(cat "$stamp")" != "$list_sum" ] || [ -z "$(find "$stamp" -mmin -1440)" ]; then
  rm -f "$apt_dir/unavailable"
  if apt-get "${apt_opts[@]}" -qq update >"$apt_dir/update.log" 2>&1 &&
    ! grep -q '^[EW]: Failed to fetch' "$apt_dir/update.log"; then
    echo "$list_sum" >"$stamp"
  elif compgen -G "$apt_dir/lists/*Sources*" >/dev/null; then
    log "apt-get update failed (see $apt_dir/update.log); using the source lists fetched before"
  else
    cat "$apt_dir/update.log" >&2
    die "apt-get update of the private deb-src list failed"
  fi
fi

# --- the source packages: the newest version that can actually be fetched ----------------------

downloads=$root/downloads
mkdir -p "$downloads"
touch "$apt_dir/unavailable"

packages=(brotli libpng1.6 libzip curl googletest nlohmann-json3 cpp-httplib openssl)
declare -A version dsc

# "package version" for every version the lists offer, newest first by Debian's own ordering.
candidates=$(apt-cache "${apt_opts[@]}" showsrc --only-source "${packages[@]}" 2>/dev/null |
  "$py" -c '
import functools, subprocess, sys
pairs, package = set(), None
for line in sys.stdin:
    if line.startswith("Package: "):
        package = line.split()[1]
    elif line.startswith("Version: ") and package:
        pairs.add((package, line.split()[1]))
def order(a, b):
    if a[0] != b[0]:
        return -1 if a[0] < b[0] else 1
    return -1 if subprocess.call(["dpkg", "--compare-versions", a[1], "gt", b[1]]) == 0 else 1
for package, v in sorted(pairs, key=functools.cmp_to_key(order)):
    print(package, v)')

for pkg in "${packages[@]}"; do
  for v in $(awk -v p="$pkg" '$1 == p { print $2 }' <<<"$candidates"); do
    file="${pkg}_${v#*:}.dsc"
    # The marker says every file of that version arrived.
    if [ ! -f "$downloads/$file.complete" ]; then
      grep -qxF "$pkg $v" "$apt_dir/unavailable" && continue
      # A security upload's files can be missing from a mirror: then the previous version serves.
      if (cd "$downloads" &&
        apt-get "${apt_opts[@]}" -qq source --download-only --only-source "$pkg=$v" \
          >>"$apt_dir/source.log" 2>&1) && [ -f "$downloads/$file" ]; then
        touch "$downloads/$file.complete"
      fi
    fi
    if [ -f "$downloads/$file.complete" ]; then
      version[$pkg]=$v
      dsc[$pkg]=$downloads/$file
      break
    fi
    echo "$pkg $v" >>"$apt_dir/unavailable"
    log "$pkg $v could not be fetched; trying an older version"
  done
  [ -n "${version[$pkg]:-}" ] || die "no version of $pkg could be fetched (see $apt_dir/source.log)"
done

zlib_version=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)
headers_version=$(dpkg-query -W -f='${Package}=${Version}' mingw-w64-x86-64-dev)
gcc_version=$(dpkg-query -W -f='${Package}=${Version} ' gcc-mingw-w64-x86-64-posix \
  g++-mingw-w64-x86-64-posix)
manifest=$(
  for pkg in "${packages[@]}"; do echo "$pkg=${version[$pkg]}"; done
  echo "libz-mingw-w64-dev=$zlib_version"
  echo "$gcc_version"
  echo "$headers_version"
  echo "recipe=$(cat "${BASH_SOURCE[0]}" "$toolchain" "$seeds"/*.cmake | sha256sum | cut -c1-16)"
)
key=$(printf '%s\n' "$manifest" | sha256sum | cut -c1-16)
prefix=$root/$key

if [ -f "$prefix/versions.txt" ]; then
  ln -sfn "$key" "$root/current"
  log "up to date: $prefix ($((SECONDS - started)) s)"
  echo "$prefix"
  exit 0
fi

# --- the build ------------------------------------------------------------------------------------

# Built in place (the installed CMake files hold absolute paths); an interrupted build has no
# versions.txt and is started over.
stage=$prefix
work=$root/work
logs=$root/logs
rm -rf "$stage" "$work"
mkdir -p "$stage/include" "$stage/lib/pkgconfig" "$work" "$logs"

# Run a step with its output in a log; show the log's end when it fails.
step() {
  local name=$1
  shift
  if ! "$@" >>"$logs/$name.log" 2>&1; then
    tail -n 40 "$logs/$name.log" >&2
    die "$name failed (full log: $logs/$name.log)"
  fi
}

unpack() {
  local pkg=$1
  rm -f "$logs/$pkg.log"
  step "$pkg" dpkg-source --no-copy -x "${dsc[$pkg]}" "$work/$pkg"
}

# curl's and libzip's configure run a hundred compile-and-link checks each, one at a time, which
# took minutes. Their answers for this cross compiler are kept in scripts/windows_deps/ (taken
# from a configure's own CMakeCache.txt) and given to CMake as cache entries, so it runs only the
# checks the file lacks. They hold only for the mingw-w64 headers and compiler named on their
# first line; with others the checks run, and their answers are kept under DEPS_ROOT/seeds for
# the next build.
toolchain_line="# toolchain: $headers_version $gcc_version"
seed_args() {
  local pkg=$1 file
  for file in "$seeds/$pkg-checks.cmake" "$root/seeds/$pkg-checks.cmake"; do
    if [ -f "$file" ] && [ "$(head -n 1 "$file")" = "$toolchain_line" ]; then
      echo "-C$file"
      return
    fi
  done
}
keep_checks() {
  local pkg=$1 build=$2
  [ -n "$(seed_args "$pkg")" ] && return
  mkdir -p "$root/seeds"
  {
    echo "$toolchain_line"
    echo "# The answers of $pkg's configure checks for this cross compiler (see scripts/windows_deps.sh)."
    sed -n 's/^\([A-Za-z0-9_]*\):INTERNAL=\(.*\)$/\1 \2/p' "$build/CMakeCache.txt" |
      grep -vE '^(CMAKE_|FIND_PACKAGE_|_)' | grep -vE -- '-(ADVANCED|STRINGS|MODIFIED) ' |
      sort | while read -r name value; do echo "set($name \"$value\" CACHE INTERNAL \"\")"; done
  } >"$root/seeds/$pkg-checks.cmake"
  log "kept $pkg's check answers in $root/seeds/$pkg-checks.cmake"
}

# Configure and build one package with CMake and Ninja; the targets to build follow "--" (all
# when none are named).
cmake_configure_build() {
  local pkg=$1 src=$2
  shift 2
  local options=() targets=() seen_dashes=0 arg
  for arg in "$@"; do
    if [ "$arg" = -- ]; then
      seen_dashes=1
    elif [ $seen_dashes = 1 ]; then
      targets+=("$arg")
    else
      options+=("$arg")
    fi
  done
  local began=$SECONDS seed
  seed=$(seed_args "$pkg")
  log "building $pkg ${version[$pkg]}${seed:+ (checks seeded)}"
  step "$pkg" cmake ${seed:+"$seed"} -S "$src" -B "$work/$pkg-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQUORVEL_WINDOWS_DEPS="$stage" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$stage" \
    -DCMAKE_PREFIX_PATH="$stage" \
    -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF \
    -DZLIB_INCLUDE_DIR="$stage/include" \
    -DZLIB_LIBRARY="$stage/lib/libz.a" \
    "${options[@]}"
  step "$pkg" cmake --build "$work/$pkg-build" -j "$jobs" ${targets[0]:+--target "${targets[@]}"}
  log "built $pkg in $((SECONDS - began)) s"
}

cmake_build() {
  local pkg=$1
  cmake_configure_build "$@"
  step "$pkg" cmake --install "$work/$pkg-build"
}

# zlib: Debian ships it for mingw; copy the static library alone, so nothing finds the import
# library beside it and the programs stay free of zlib1.dll.
cp /usr/x86_64-w64-mingw32/include/zlib.h /usr/x86_64-w64-mingw32/include/zconf.h "$stage/include/"
cp /usr/x86_64-w64-mingw32/lib/libz.a "$stage/lib/"
write_pc() {
  local name=$1 description=$2 version=$3 libs=$4
  cat >"$stage/lib/pkgconfig/$name.pc" <<PC
prefix=$stage
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $name
Description: $description
Version: $version
Libs: -L\${libdir} $libs
Cflags: -I\${includedir}
PC
}
# Debian's zlib.pc names the sysroot, where the import library sits beside the static one.
write_pc zlib "zlib compression library" \
  "$(sed -n 's/^Version: *//p' /usr/x86_64-w64-mingw32/lib/pkgconfig/zlib.pc)" -lz

build_brotli() {
  unpack brotli
  # The decoder alone (the launcher only unpacks), and only its static form: brotli's own install
  # step would want the shared libraries and the tool built too.
  cmake_configure_build brotli "$work/brotli" -DBROTLI_DISABLE_TESTS=ON \
    -- brotlicommon-static brotlidec-static
  mkdir -p "$stage/include/brotli"
  cp "$work/brotli/c/include/brotli/"*.h "$stage/include/brotli/"
  for lib in common dec; do
    cp "$work/brotli-build/libbrotli$lib-static.a" "$stage/lib/libbrotli$lib.a"
    sed "s|^prefix=.*|prefix=$stage|" "$work/brotli-build/libbrotli$lib.pc" \
      >"$stage/lib/pkgconfig/libbrotli$lib.pc"
  done
}

build_libpng() {
  unpack libpng1.6
  cmake_build libpng1.6 "$work/libpng1.6" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=OFF
}

build_libzip() {
  unpack libzip
  # No encryption (the launcher reads plain archives) and no other compression than deflate.
  cmake_build libzip "$work/libzip" -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF \
    -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  keep_checks libzip "$work/libzip-build"
}

# curl's sources that hold nothing for HTTP and HTTPS over Schannel (other protocols, TLS
# libraries, SSH, QUIC, GSS-API, NTLM and the features turned off below). Each costs a compile
# all the same, mostly Windows' headers; out of the list they cost nothing. A name a later curl
# no longer has is skipped.
curl_unused_sources=(amigaos.c asyn-ares.c c-hyper.c curl_gssapi.c curl_ntlm_core.c curl_ntlm_wb.c
  curl_rtmp.c dict.c doh.c file.c ftp.c ftplistparser.c gopher.c hostip4.c hostsyn.c http2.c
  http_ntlm.c imap.c krb5.c ldap.c mqtt.c openldap.c pingpong.c pop3.c psl.c rtsp.c smb.c smtp.c
  socks_gssapi.c telnet.c tftp.c cookie.c altsvc.c hsts.c netrc.c easygetopt.c vauth/cram.c
  vauth/krb5_gssapi.c vauth/ntlm.c vauth/ntlm_sspi.c vauth/spnego_gssapi.c vquic/curl_msh3.c
  vquic/curl_ngtcp2.c vquic/curl_quiche.c vquic/msh3.c vquic/ngtcp2.c vquic/quiche.c
  vssh/libssh.c vssh/libssh2.c vssh/wolfssh.c vtls/bearssl.c vtls/gskit.c vtls/gtls.c
  vtls/mbedtls.c vtls/mbedtls_threadlock.c vtls/nss.c vtls/openssl.c vtls/rustls.c
  vtls/sectransp.c vtls/wolfssl.c)

build_curl() {
  unpack curl
  step curl "$py" - "$work/curl/lib/Makefile.inc" "${curl_unused_sources[@]}" <<'PY'
import sys
path, unused = sys.argv[1], set(sys.argv[2:])
kept = []
for line in open(path).read().splitlines():
    if line.strip().rstrip("\\").strip() in unused:
        # The last name of a list has no continuation: its predecessor becomes the last.
        if not line.rstrip().endswith("\\") and kept and kept[-1].rstrip().endswith("\\"):
            kept[-1] = kept[-1].rstrip()[:-1].rstrip()
        continue
    kept.append(line)
open(path, "w").write("\n".join(kept) + "\n")
PY
  # TLS is Windows' own (Schannel) and so are the trusted roots: no CA file or folder baked in.
  # HTTP and HTTPS are all the launcher speaks; what it never asks for is left out (proxies and
  # their authentication stay: libcurl takes them from the environment).
  cmake_build curl "$work/curl" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DCURL_DISABLE_LDAP=ON \
    -DCURL_DISABLE_LDAPS=ON -DENABLE_UNICODE=OFF -DPICKY_COMPILER=OFF -DBUILD_CURL_EXE=OFF \
    -DCURL_STATICLIB=ON -DBUILD_LIBCURL_DOCS=OFF -DENABLE_CURL_MANUAL=OFF -DHTTP_ONLY=ON \
    -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON \
    -DCURL_DISABLE_DOH=ON -DCURL_DISABLE_MIME=ON -DCURL_DISABLE_NETRC=ON \
    -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_GETOPTIONS=ON -DCURL_DISABLE_LIBCURL_OPTION=ON \
    -DCURL_DISABLE_PROGRESS_METER=ON
  keep_checks curl "$work/curl-build"
}

build_googletest() {
  unpack googletest
  # GoogleTest alone: the tests use no gMock.
  cmake_build googletest "$work/googletest" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
    -Dgtest_build_tests=OFF
}

build_nlohmann_json() {
  unpack nlohmann-json3
  cmake_build nlohmann-json3 "$work/nlohmann-json3" -DJSON_BuildTests=OFF -DJSON_Install=ON
}

# OpenSSL serves the tests alone: their HTTPS fakes are cpp-httplib TLS servers. The program
# speaks TLS through curl over Schannel and never links it. Only the two static libraries, and of
# them what a TLS 1.2/1.3 server with an RSA or EC certificate needs: no engines, providers as
# modules, legacy or rarely used algorithms, DTLS, old protocol versions or assembler (one less
# tool, and the C forms are fast enough for a handful of handshakes).
openssl_disabled=(no-shared no-tests no-module no-engine no-legacy no-dso no-asm no-async
  no-autoload-config no-deprecated no-aria no-bf no-blake2 no-camellia no-cast no-chacha
  no-poly1305 no-cmac no-cms no-cmp no-comp no-ct no-des no-dgram no-dh no-dsa no-ec2m no-gost
  no-idea no-md4 no-mdc2 no-ocb no-ocsp no-psk no-rc2 no-rc4 no-rc5 no-rfc3779 no-rmd160
  no-scrypt no-seed no-siphash no-siv no-sm2 no-sm3 no-sm4 no-srp no-srtp no-ssl3 no-tls1
  no-tls1_1 no-ts no-whirlpool no-ui-console no-nextprotoneg no-ssl-trace no-multiblock
  no-filenames no-uplink)

build_openssl() {
  unpack openssl
  local began=$SECONDS build=$work/openssl-build
  log "building openssl ${version[openssl]}"
  mkdir -p "$build"
  # The -posix compiler, as everything else here (OpenSSL itself uses Windows' threads). -O0
  # after the target's -O3: compiles in about half the time, and a test run's few handshakes
  # need no more.
  step openssl env -C "$build" perl "$work/openssl/Configure" mingw64 \
    --cross-compile-prefix=x86_64-w64-mingw32- CC=gcc-posix --prefix="$stage" --libdir=lib \
    --openssldir="$stage/ssl" "${openssl_disabled[@]}" -O0
  # The two libraries and their .pc files alone: build_libs would add the openssl tool's own
  # library. The generated headers come first, so the parallel compiles find them.
  step openssl make -C "$build" build_generated
  step openssl make -C "$build" -j "$jobs" libcrypto.a libssl.a libcrypto.pc libssl.pc openssl.pc
  # Headers, libraries and .pc files, without remaking what install_dev would build first.
  step openssl make -C "$build" -o install_runtime_libs install_dev
  log "built openssl in $((SECONDS - began)) s"
}

build_httplib() {
  unpack cpp-httplib
  # The compiled form, as Debian's libcpp-httplib-dev is, with TLS for the tests' HTTPS fakes;
  # compression stays off.
  cmake_build cpp-httplib "$work/cpp-httplib" -DHTTPLIB_COMPILE=ON \
    -DHTTPLIB_REQUIRE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$stage" -DOPENSSL_USE_STATIC_LIBS=ON \
    -DHTTPLIB_REQUIRE_ZLIB=OFF -DHTTPLIB_USE_ZLIB_IF_AVAILABLE=OFF \
    -DHTTPLIB_REQUIRE_BROTLI=OFF -DHTTPLIB_USE_BROTLI_IF_AVAILABLE=OFF
  # Debian's meson build writes a cpp-httplib.pc, upstream's CMake does not. Every file that
  # includes httplib.h must see the same CPPHTTPLIB_OPENSSL_SUPPORT as the library was built with.
  write_pc cpp-httplib "A C++ HTTP/HTTPS server and client library" \
    "$(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"/\1/p' "$stage/include/httplib.h")" \
    "-lhttplib -lssl -lcrypto -lws2_32 -lgdi32 -lcrypt32"
  sed -i 's/^Cflags: .*/& -DCPPHTTPLIB_OPENSSL_SUPPORT/' "$stage/lib/pkgconfig/cpp-httplib.pc"
}

build_openssl_httplib() {
  build_openssl
  build_httplib
}

# Only cpp-httplib needs another (OpenSSL; zlib is in place already). The longest start first.
builders=(build_openssl_httplib build_curl build_libzip build_googletest build_brotli build_libpng
  build_nlohmann_json)
declare -A running
for builder in "${builders[@]}"; do
  "$builder" &
  running[$builder]=$!
done
failed=()
for builder in "${builders[@]}"; do
  wait "${running[$builder]}" || failed+=("$builder")
done
[ ${#failed[@]} -eq 0 ] || die "failed: ${failed[*]#build_}"

# Static only: no DLL or import library may be found in place of a static one.
find "$stage" \( -name '*.dll' -o -name '*.dll.a' -o -name '*.exe' \) -delete

# CMake's pkg_check_modules links by Libs alone: fold the private parts in, so the plain
# pkg-config answer is the static one. Drop the compiler's own libraries that curl's build
# copies in (the driver adds them anyway) and say that curl is the static one.
"$py" - "$stage"/lib/pkgconfig/*.pc "$stage"/share/pkgconfig/*.pc <<'EOF'
import os, re, sys
implicit = {"-lmingw32", "-lgcc", "-lgcc_s", "-lgcc_eh", "-lmoldname", "-lmingwex", "-lmsvcrt",
            "-lucrt", "-lpthread", "-lkernel32", "-luser32", "-lshell32"}
for path in sys.argv[1:]:
    if not os.path.isfile(path):
        continue
    private, kept = {}, []
    for line in open(path).read().splitlines():
        m = re.match(r"(Libs|Requires)\.private:\s*(.*)", line)
        if m:
            private[m.group(1)] = (private.get(m.group(1), "") + " " + m.group(2)).strip()
        else:
            kept.append(line)
    for public, extra in private.items():
        if not extra:
            continue
        for i, line in enumerate(kept):
            if line.startswith(public + ":"):
                kept[i] = line.rstrip() + " " + extra
                break
        else:
            kept.append(f"{public}: {extra}")
    for i, line in enumerate(kept):
        if line.startswith("Libs:"):
            seen, tokens = set(), []
            for token in line[len("Libs:"):].split():
                if token in implicit or (token.startswith("-l") and token in seen):
                    continue
                seen.add(token)
                tokens.append(token)
            kept[i] = "Libs: " + " ".join(tokens)
        if line.startswith("Cflags:") and os.path.basename(path) == "libcurl.pc":
            if "-DCURL_STATICLIB" not in line:
                kept[i] = line.rstrip() + " -DCURL_STATICLIB"
    open(path, "w").write("\n".join(kept) + "\n")
EOF

# Written last: its presence marks a complete prefix.
printf '%s\n' "$manifest" >"$prefix/versions.txt"
ln -sfn "$key" "$root/current"
rm -rf "$work"
log "built $prefix in $((SECONDS - started)) s"
echo "$prefix"
