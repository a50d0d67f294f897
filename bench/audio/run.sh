#!/bin/sh
# Builds the agents and the audio benchmarks in Release and prints their tables: hand-offs heard
# through a private PulseAudio, start-up, memory and CPU of the agent that sounds beside the one
# with the simulated player, and the worst block of the main thread. Nothing passes or fails.
# Usage: bench/audio/run.sh [hand-offs of each kind, default 25]   (BUILD=<folder> to build elsewhere)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build/bench}
jobs=${JOBS:-2}
count=${1:-25}

if [ -z "${BUILD:-}" ]; then
  (cd "$root" && cmake --preset bench >/dev/null)
else
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON -DSONOVEL_BENCH=ON >/dev/null
fi
cmake --build "$build" -j"$jobs" --target sonovel-agent sonovel-agent-sim bench_audio_handoff \
  bench_audio_main_thread bench_audio_mixer_probe >/dev/null

echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "agent: $build/sonovel-agent ($(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'))"

"$build/bench/audio/bench_audio_handoff" "$build/sonovel-agent" "$build/sonovel-agent-sim" "$count"
"$build/bench/audio/bench_audio_main_thread" "$build/sonovel-gst.so" "$count"
# The design not taken: one output that always runs, songs joining it at a scheduled time.
"$build/bench/audio/bench_audio_mixer_probe" 30 40 200000
"$build/bench/audio/bench_audio_mixer_probe" 30 20 40000
