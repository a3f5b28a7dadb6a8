#!/usr/bin/env bash
# Makes the tests' certificate authorities and server certificates in DIR, as test_tls() does
# in process on Linux: for the Windows build, whose test programs cannot run the openssl tool.
# "ca" signs the certificate the HTTPS fakes serve; "other" signs the one no test trusts.
#
#   tests/support/make_test_tls.sh DIR
set -euo pipefail
dir=${1:?usage: make_test_tls.sh DIR}
mkdir -p "$dir"
work=$(mktemp -d "$dir.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf '%s\n' "basicConstraints=CA:FALSE" "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost" \
  "keyUsage=digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" >"$work/san.ext"
for ca in ca other; do
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=qvl-test-$ca" \
    -keyout "$work/$ca.key" -out "$work/$ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout "$work/$ca-server.key" \
    -out "$work/$ca-server.csr" 2>/dev/null
  openssl x509 -req -days 2 -in "$work/$ca-server.csr" -CA "$work/$ca.pem" \
    -CAkey "$work/$ca.key" -CAcreateserial -extfile "$work/san.ext" \
    -out "$work/$ca-server.pem" 2>/dev/null
done
# Whole files only: the key test_tls() looks for is the last one moved.
for file in ca.pem ca-server.pem ca-server.key other-server.pem other-server.key; do
  mv -f "$work/$file" "$dir/$file"
done
