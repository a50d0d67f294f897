#!/usr/bin/env bash
# Builds the request fuzzer (libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer, in the
# sanitizer build the tests use) and runs it. Usage: scripts/fuzz.sh [seconds] (default 60); a
# long run: scripts/fuzz.sh 3600. Seeds: fuzz/seeds and the JSON parsing corpus in tests/data; the growing
# corpus stays in build-sanitize/corpus, findings go to build-sanitize/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
source scripts/sanitize-flags.sh
configure_sanitized
cmake --build build-sanitize -j"$(nproc)" --target request_fuzzer
corpus=build-sanitize/corpus
mkdir -p "$corpus" build-sanitize/findings
seeds=(fuzz/seeds tests/data/jsontestsuite/test_parsing)
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
  build-sanitize/fuzz/request_fuzzer -max_total_time="$seconds" -max_len=4096 -timeout=20 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build-sanitize/findings/ \
  "$corpus" "${seeds[@]}"
