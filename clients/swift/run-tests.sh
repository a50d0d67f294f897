#!/usr/bin/env bash
# Tests the Swift package against an agent: builds the package and its tests, records the lines
# the repository's transcript tests read from the agent, runs `swift test` against the agent, then
# builds, as a host would, a package outside this folder that depends on this one by path (the
# README's Package.swift, its code and its fake, with the repository README's example as the
# executable), runs that package's tests and its executable against the agent.
#   clients/swift/run-tests.sh PATH/TO/sonovel-agent-sim [SCRATCH_DIR]
# Works from any folder; SCRATCH_DIR (default: the package's .build/run-tests) holds the builds and
# the host's package. Needs swift (Swift 6) on PATH, and a python3 with the jsonschema module for
# the recording (Debian: python3-jsonschema).
set -euo pipefail
if [[ $# -lt 1 || ! -x $1 ]]; then
  echo "usage: $0 PATH/TO/sonovel-agent-sim [SCRATCH_DIR]" >&2
  exit 2
fi
agent=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
# Physical paths: a build reached once through a symbolic link and once without would find its
# module cache under two names and refuse it.
package=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
scratch=${2:-$package/.build/run-tests}
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd -P)

python=
for candidate in $(type -ap python3) /usr/bin/python3; do
  if "$candidate" -c 'import jsonschema; jsonschema.Draft202012Validator' 2>/dev/null; then
    python=$candidate
    break
  fi
done
if [[ -z $python ]]; then
  echo "$0: no python3 with the jsonschema module (Debian: apt-get install python3-jsonschema)" >&2
  exit 2
fi

step() { printf '\n== %s (%s)\n' "$*" "$(date +%T)"; }

step "swift build (the package and its tests)"
swift build --package-path "$package" --scratch-path "$scratch" --build-tests

step "the transcript tests, recording the lines they read"
lines="$scratch/transcript-lines.jsonl"
"$python" "$package/Tests/SonovelAgentTests/record_transcripts.py" "$agent" "$lines" 2>&1 | tail -n 3

step "swift test against $agent"
set +e
SONOVEL_AGENT_SIM=$agent SONOVEL_TRANSCRIPT_LINES=$lines \
  swift test --package-path "$package" --scratch-path "$scratch" --skip-build 2>&1 |
  grep -v -E '^(◇|✔) Test [^ ]+\(\) (started|passed after)'
status=${PIPESTATUS[0]}
set -e
[[ $status -eq 0 ]] || exit "$status"

step "a host's package outside the repository, depending on this one by path"
host="$scratch/host"
rm -rf "$host"
mkdir -p "$host"
"$python" "$package/Tests/SonovelAgentTests/host_package.py" \
  "$package/README.md" "$package/../../README.md" "$package" "$host"
swift build --package-path "$host" --scratch-path "$scratch/host-build" --build-tests
swift test --package-path "$host" --scratch-path "$scratch/host-build" --skip-build 2>&1 |
  grep -v -E '^(◇|✔) Test [^ ]+\(\) (started|passed after)'

step "the README's example against $agent"
# With its own standard input closed, so that the agent's pipes start at descriptor 0.
"$(swift build --package-path "$host" --scratch-path "$scratch/host-build" --show-bin-path)/MyHost" "$agent" <&-
step "done"
