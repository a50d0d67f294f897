#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   1. the agent (optimised) and the tests that drive it over pipes, in real time, then the same
#      tests again on the agent built by the same compiler under AddressSanitizer and
#      UndefinedBehaviorSanitizer (the memory-bound hostile cases only on the optimised one);
#   2. the whole unit suite under AddressSanitizer and UndefinedBehaviorSanitizer (clang);
#   3. the unit suite built by gcc, the agent's compiler, one file at a time (no unity
#      build), so that a header that does not include what it uses fails here;
#   4. the tests that run real threads under ThreadSanitizer;
#   5. a one-minute run of the request fuzzer (longer runs: scripts/fuzz.sh 3600).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1 CTEST_OUTPUT_ON_FAILURE=1
source scripts/sanitize-flags.sh

step() { printf '\n== %s (%s)\n' "$*" "$(date +%T)"; }

step "agent and end-to-end tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON -DSONOVEL_TESTS=ON -DSONOVEL_BENCH=OFF >/dev/null
cmake --build build -j"$jobs" --target sonovel-agent sonovel-agent-sim
ctest --no-tests=error --test-dir build -L e2e -j"$jobs"
# The transcript tests every backend must pass, also against the agent that plays through GStreamer.
scripts/conformance.sh build/sonovel-agent
cmake -S . -B build-gcc-sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_UNITY_BUILD=ON -DSONOVEL_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-O1 -g1 -fsanitize=address,undefined -fno-sanitize-recover=all" >/dev/null
cmake --build build-gcc-sanitize -j"$jobs" --target sonovel-agent sonovel-agent-sim
# Asio frees its aligned frames with operator delete, which ASan would call a mismatch.
ASAN_OPTIONS=$ASAN_OPTIONS:alloc_dealloc_mismatch=0 \
  ctest --no-tests=error --test-dir build-gcc-sanitize -L e2e -E e2e_hostile -j"$jobs"

step "unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
configure_sanitized
cmake --build build-sanitize -j"$jobs"
ctest --no-tests=error --test-dir build-sanitize -L unit -j"$jobs"

step "unit tests built by gcc without a unity build"
CC=gcc CXX=g++ cmake -S . -B build-gcc -DCMAKE_BUILD_TYPE=Debug -DCMAKE_UNITY_BUILD=OFF -DSONOVEL_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-O1 -g0" >/dev/null
# The engine's tests compiled again over the macOS bridge add no header of their own to check here
# (they ran under the sanitizers above), so this build leaves them out.
units=$(ctest --no-tests=error --test-dir build-gcc -L unit -E '^apple_bridge_' -N |
  sed -n 's/^ *Test *#[0-9]*: //p')
# shellcheck disable=SC2086
cmake --build build-gcc -j"$jobs" --target $units
ctest --no-tests=error --test-dir build-gcc -L unit -E '^apple_bridge_' -j"$jobs"

step "threaded tests under ThreadSanitizer"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DSONOVEL_BENCH=OFF \
  -DCMAKE_UNITY_BUILD=ON \
  -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only -fsanitize=thread -DASIO_HAS_CO_AWAIT=1 -DASIO_HAS_STD_COROUTINE=1" \
  >/dev/null
threaded=$(ctest --no-tests=error --test-dir build-tsan -L threads -N | sed -n 's/^ *Test *#[0-9]*: //p')
# shellcheck disable=SC2086
cmake --build build-tsan -j"$jobs" --target $threaded
ctest --no-tests=error --test-dir build-tsan -L threads -j"$jobs"

step "request fuzzer"
scripts/fuzz.sh 60
step "done"
