#!/usr/bin/env bash
# Runs the transcript tests that every backend must pass against the agent binary given, over
# pipes and in real time: framing, ids, skipped lines, unknown commands, argument coercion,
# hostile input, reply and event shapes, and the embedded property list. The cases that need the
# simulator's catalog and timing stay in the e2e tests of the build.
#   scripts/conformance.sh path/to/agent [unittest arguments, e.g. -k Coercion]
# SONOVEL_BUNDLE_ID names the bundle identifier the agent was built with (default
# com.example.sonovel).
set -euo pipefail
if [[ $# -lt 1 || ! -x $1 ]]; then
  echo "usage: $0 path/to/agent [unittest arguments]" >&2
  exit 2
fi
agent=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
cd "$(dirname "$0")/../tests/e2e"
# Every line is checked against docs/protocol.schema.json with jsonschema, which Debian installs
# for its own python3 (python3-jsonschema): the first python3 on the PATH that has it.
python=
for candidate in $(type -ap python3); do
  if "$candidate" -c 'import jsonschema; jsonschema.Draft202012Validator' 2>/dev/null; then
    python=$candidate
    break
  fi
done
if [[ -z $python ]]; then
  echo "$0: no python3 with the jsonschema module (Debian: apt-get install python3-jsonschema)" >&2
  exit 2
fi
SONOVEL_AGENT=$agent PYTHONDONTWRITEBYTECODE=1 exec "$python" -m unittest -v conformance "$@"
