#!/usr/bin/env bash
# Installs what is missing, builds the agent and starts it in this terminal: type request lines
# such as {"id":1,"cmd":"state"} and it answers; Ctrl-D ends it. The songs sound through the
# desktop's sound server (PulseAudio or PipeWire); without one a start fails with the output's
# error (SONOVEL_AUDIO_OUTPUT=silent plays them silently instead). The build is
# the "release" preset of CMakePresets.json, in build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
# Lines typed or piped ahead belong to the agent: nothing before it may read standard input.
scripts/deps.sh run </dev/null
cmake --workflow --preset release </dev/null >/dev/null
exec build/release/sonovel-agent
