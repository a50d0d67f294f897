#!/usr/bin/env bash
# Installs what is missing, builds the agent and starts it in this terminal: type request lines
# such as {"id":1,"cmd":"state"} and it answers; Ctrl-D ends it. The songs sound through the
# desktop's sound server (PulseAudio or PipeWire); without one they play silently. Same compiler settings as the
# test command (only the test list differs), so switching between the two rebuilds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON -DSONOVEL_TESTS=OFF -DSONOVEL_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target sonovel-agent
exec build/sonovel-agent
