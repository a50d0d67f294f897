#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, one CMake preset after the
# other (CMakePresets.json; each builds in build/<preset>), after a check that no source the macOS
# preset compiles uses a Linux-only construct outside a platform guard (no machine of ours builds
# that preset):
#   e2e         the agents, optimised, and the transcript tests and recordings that drive them
#               over pipes in real time (sonovel-agent-apple, the macOS composition over stand-ins
#               of Apple's frameworks, among them); then the tests every backend must pass against
#               `sonovel-agent`; then the README's run command, fed requests ahead of the build;
#               then the Swift client package's tests against the simulated agent, and the
#               workflows of .github/ against the host's workflow schema and actionlint;
#   gcc-unit    the agents and the unit tests built by gcc one file at a time (a header that does
#               not include what it uses fails here), running the unit tests and the Objective-C++
#               checks (the Swift shim's tests run in the sanitizer build);
#   asan-ubsan  every unit test (also those run again over the macOS bridge) and the transcript
#               tests under AddressSanitizer and UndefinedBehaviorSanitizer, built by clang with
#               the request fuzzer;
#   tsan        the tests that run real threads under ThreadSanitizer;
# and a minute of the request fuzzer, in two processes of 30 seconds (longer runs:
# scripts/fuzz.sh 3600). The builds of gcc-unit, asan-ubsan and tsan run in the background from the
# end of e2e's build, while the tests in front of them wait on the clock.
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

# The later stages' builds run behind the transcript tests, which mostly wait on the clock: one
# after the other, at the lowest priority (the tests in front keep the processor when they want
# it), each into build/<preset>.log, with one line "<preset> <status> <seconds>" as each ends.
# A stage then waits for its build (build_awaited) before its tests run.
mkdir -p build
builds_behind() {
  local preset status began
  # Where the kernel groups processes by session for the scheduler, the session of its own (see
  # below) is a group of its own, which would take its fair share of the processor whatever its
  # processes' priority: the group is given the lowest priority too.
  { echo 19 >/proc/self/autogroup; } 2>/dev/null || true
  for preset; do
    began=$SECONDS
    status=0
    { cmake --preset "$preset" && cmake --build --preset "$preset"; } >"build/$preset.log" 2>&1 ||
      status=$?
    echo "$preset $status $((SECONDS - began))"
    [ "$status" = 0 ] || return 0
  done
}
build_awaited() {
  local preset status seconds
  if ! read -r -u "$behind_out" preset status seconds || [ "$preset" != "$1" ]; then
    echo "The builds behind the tests ended before $1's." >&2
    exit 1
  fi
  cat "build/$1.log"
  if [ "$status" != 0 ]; then
    echo "The $1 build failed (build/$1.log, above)." >&2
    exit 1
  fi
  echo "-- $1 built behind the tests in front in ${seconds}s"
}

step "no Linux-only construct in what the macOS preset compiles"
scripts/check-portability.py --self-test
scripts/check-portability.py

step "agents and transcript tests"
cmake --preset e2e
cmake --build --preset e2e
# Its own session, so that the builds and every compiler under them end with this script.
export -f builds_behind
exec {behind_out}< <(exec setsid nice -n 19 bash -c 'builds_behind "$@"' _ gcc-unit asan-ubsan tsan </dev/null)
behind=$!
trap 'kill -- -"$behind" 2>/dev/null || true' EXIT
ctest --preset e2e
scripts/conformance.sh build/e2e/sonovel-agent

step "the run command leaves typed-ahead lines to the agent"
tests/setup/typed_ahead_test.sh

if command -v swiftc >/dev/null; then
  step "the Swift client package against the simulated agent"
  clients/swift/run-tests.sh build/e2e/sonovel-agent-sim build/swift-client
fi

step "the repository host's workflows"
scripts/check-workflows.sh

step "gcc without a unity build"
build_awaited gcc-unit
ctest --preset gcc-unit

step "clang, under AddressSanitizer and UndefinedBehaviorSanitizer"
build_awaited asan-ubsan
ctest --preset asan-ubsan

step "threaded tests under ThreadSanitizer"
build_awaited tsan
ctest --preset tsan

step "request fuzzer"
scripts/fuzz.sh 30 2
step "done"
printf '%s\n' "${stages[@]}"
