#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, one CMake workflow preset
# after the other (CMakePresets.json; each builds in build/<preset>):
#   e2e         the agents, optimised, and the transcript tests and recordings that drive them
#               over pipes in real time (sonovel-agent-apple, the macOS composition over stand-ins
#               of Apple's frameworks, among them); then the tests every backend must pass against
#               `sonovel-agent`; then the README's run command, fed requests ahead of the build;
#   gcc-unit    the agents and the unit tests built by gcc one file at a time (a header that does
#               not include what it uses fails here), running the unit tests and the Objective-C++
#               checks (the Swift shim's tests run in the sanitizer build);
#   asan-ubsan  every unit test (also those run again over the macOS bridge) and the transcript
#               tests under AddressSanitizer and UndefinedBehaviorSanitizer, built by clang with
#               the request fuzzer;
#   tsan        the tests that run real threads under ThreadSanitizer;
# and a one-minute run of the request fuzzer (longer runs: scripts/fuzz.sh 3600).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

# The Swift toolchain (for the macOS backend's Swift shim, built over stand-ins of Apple's
# frameworks) comes from outside Debian; a login shell's PATH may name it where this one does not.
if ! command -v swiftc >/dev/null; then
  login_swiftc=$(bash -lc 'command -v swiftc' 2>/dev/null || true)
  [ -n "$login_swiftc" ] && export PATH="$PATH:$(dirname "$login_swiftc")"
fi
if ! command -v swiftc >/dev/null; then
  if [ -n "${SONOVEL_REQUIRE_SWIFT:-}" ]; then
    echo "No Swift toolchain (swiftc) found, and SONOVEL_REQUIRE_SWIFT is set." >&2
    exit 1
  fi
  echo "No Swift toolchain (swiftc) found: skipping the Swift shim of the macOS backend, its tests and sonovel-agent-apple."
fi

# Each stage's time, printed together at the end.
stages=()
stage_name=
stage_start=$SECONDS
step() {
  [ -n "$stage_name" ] && stages+=("$(printf '%5ss  %s' $((SECONDS - stage_start)) "$stage_name")")
  stage_name=$*
  stage_start=$SECONDS
  printf '\n== %s (%s)\n' "$*" "$(date +%T)"
}

step "agents and transcript tests"
cmake --workflow --preset e2e
scripts/conformance.sh build/e2e/sonovel-agent

step "the run command leaves typed-ahead lines to the agent"
tests/setup/typed_ahead_test.sh

step "gcc without a unity build"
cmake --workflow --preset gcc-unit

step "clang, under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --workflow --preset asan-ubsan

step "threaded tests under ThreadSanitizer"
cmake --workflow --preset tsan

step "request fuzzer"
scripts/fuzz.sh 60
step "done"
printf '%s\n' "${stages[@]}"
