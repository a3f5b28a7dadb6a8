#!/usr/bin/env bash
# Makes the tests' certificate authorities and server certificates in DIR: test_tls() runs it
# for each test process on Linux; for the Windows build, whose test programs cannot run the
# openssl tool, a ctest fixture runs it once before the tests.
# "ca" signs the certificate the HTTPS fakes serve; "other" signs the one no test trusts.
#
#   tests/support/make_test_tls.sh DIR
set -euo pipefail
dir=${1:?usage: make_test_tls.sh DIR}
mkdir -p "$dir"
work=$(mktemp -d "$dir.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf '%s\n' "basicConstraints=CA:FALSE" "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost" \
  "keyUsage=digitalSignature" "extendedKeyUsage=serverAuth" >"$work/san.ext"
# P-256 keys: made in a millisecond, where an RSA key took a quarter of a second or more.
key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
for ca in ca other; do
  openssl req -x509 "${key[@]}" -days 2 -subj "/CN=qvl-test-$ca" \
    -keyout "$work/$ca.key" -out "$work/$ca.pem" 2>/dev/null
  openssl req "${key[@]}" -subj /CN=127.0.0.1 -keyout "$work/$ca-server.key" \
    -out "$work/$ca-server.csr" 2>/dev/null
  openssl x509 -req -days 2 -in "$work/$ca-server.csr" -CA "$work/$ca.pem" \
    -CAkey "$work/$ca.key" -CAcreateserial -extfile "$work/san.ext" \
    -out "$work/$ca-server.pem" 2>/dev/null
done
# Whole files only: the key test_tls() looks for is the last one moved.
for file in ca.pem ca-server.pem ca-server.key other-server.pem other-server.key; do
  mv -f "$work/$file" "$dir/$file"
done
