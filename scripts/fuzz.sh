#!/usr/bin/env bash
# Builds the request fuzzer with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs it. Asio does not detect coroutines under clang with libstdc++, so they are switched on
# explicitly; clang 14 cannot emit the "function" check of UBSan for coroutine frames (an
# assembler error), so that one check is left out. Usage: scripts/fuzz.sh [seconds] (default 60). Seeds: the JSON parsing corpus and
# fuzz/seeds; findings are written to build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DSONOVEL_FUZZ=ON -DSONOVEL_TESTS=OFF \
  -DSONOVEL_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fsanitize=fuzzer-no-link -fno-sanitize=function -fno-sanitize-recover=undefined -DASIO_HAS_CO_AWAIT=1 -DASIO_HAS_STD_COROUTINE=1" \
  >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target request_fuzzer
corpus=build-fuzz/corpus
mkdir -p "$corpus" build-fuzz/findings
seeds=(fuzz/seeds)
[ -d ../shared/testdata/jsontestsuite/test_parsing ] && seeds+=(../shared/testdata/jsontestsuite/test_parsing)
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
  build-fuzz/fuzz/request_fuzzer -max_total_time="$seconds" -max_len=4096 -timeout=20 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build-fuzz/findings/ \
  "$corpus" "${seeds[@]}"
