#!/usr/bin/env bash
# Builds the request fuzzer (libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer, in the
# clang sanitizer build the tests use: the "fuzz" workflow preset) and runs it.
# Usage: scripts/fuzz.sh [seconds] [processes] (default 60 seconds in one process); a long run:
# scripts/fuzz.sh 3600. With more than one process, each fuzzes in turns of its own and their
# findings join one corpus (libFuzzer's fork mode), the first finding ending the run. Seeds:
# fuzz/seeds and the JSON parsing corpus in tests/data; the growing corpus stays in
# build/asan-ubsan/corpus, findings go to build/asan-ubsan/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
processes=${2:-1}
fork=()
[ "$processes" -gt 1 ] && fork=(-fork="$processes")
cmake --workflow --preset fuzz >/dev/null
build=build/asan-ubsan
mkdir -p "$build/corpus" "$build/findings"
seeds=(fuzz/seeds tests/data/jsontestsuite/test_parsing)
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
  "$build/fuzz/request_fuzzer" "${fork[@]}" -max_total_time="$seconds" -max_len=4096 -timeout=20 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/findings/" \
  "$build/corpus" "${seeds[@]}"
