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
SONOVEL_AGENT=$agent PYTHONDONTWRITEBYTECODE=1 exec python3 -m unittest -v conformance "$@"
