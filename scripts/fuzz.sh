#!/usr/bin/env bash
# Builds the libFuzzer target of the redirect query reader with AddressSanitizer and
# UndefinedBehaviorSanitizer, from only the sources it needs, and runs it for a bounded time.
# Any crash, sanitizer report or broken invariant ends the run with a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${FUZZ_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-30}
runs=${FUZZ_RUNS:-5000000}
cxx=${FUZZ_CXX:-clang++}
flags=(-std=c++2b -g -O1 -fno-omit-frame-pointer -Isrc
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
# libstdc++ offers std::expected only to compilers that announce the C++20 concepts level; clang
# 14 announces an older one but compiles what that header uses.
if "$cxx" -std=c++2b -dM -E -x c++ /dev/null | grep -q '__cpp_concepts 201907L'; then
  flags+=(-D__cpp_concepts=202002L -Wno-macro-redefined)
fi
mkdir -p "$out/corpus"
"$cxx" "${flags[@]}" -o "$out/parse_redirect_query_fuzz" \
  tests/fuzz/parse_redirect_query_fuzz.cpp src/cuentas/redirect_query.cpp src/platform/json.cpp src/platform/unicode.cpp
cp tests/fuzz/corpus/parse_redirect_query/* "$out/corpus/"
# One browser read takes at most 8192 bytes; a little more covers the cut.
"$out/parse_redirect_query_fuzz" -max_total_time="$seconds" -runs="$runs" -max_len=9000 \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$out/corpus"
