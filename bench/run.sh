#!/bin/sh
# Builds the agent and the benchmarks in Release (the "bench" preset, in build/bench) and runs every
# benchmark, one table each. The figures depend on the machine and on what else runs on it.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
jobs=${JOBS:-2}

(cd "$root" && cmake --preset bench >/dev/null)
cmake --build "$build" -j"$jobs" --target sonovel-agent sonovel-agent-sim bench_echo_child bench_roundtrip \
  bench_burst bench_state_json bench_startup bench_soak bench_handoff bench_clock bench_hop_child \
  bench_thread_floor_child bench_first_line_child >/dev/null

# The agent with the simulated player: its delays are the same on every run.
agent="$build/sonovel-agent-sim"
bin="$build/bench"
mpv=${MPV:-/usr/bin/mpv}

echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "agent: $agent ($(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'))"
# The agent loads libsystemd and joins the session bus only once a Now Playing entry is shown:
# of these benchmarks only the soak shows entries; without a bus it keeps them in memory.
echo "session bus: ${DBUS_SESSION_BUS_ADDRESS:-none}"

# Pinned to one CPU, every wake-up is a switch on that CPU and the figures show the software path;
# free, they also carry the cost of waking an idle CPU, which varies a lot between runs on a VM.
failed=0
last_cpu=$(($(nproc) - 1))
roundtrip() {
  "$@" "$bin/bench_roundtrip" "$agent" "$bin/bench_echo_child" "$bin/bench_hop_child" \
    "$bin/bench_thread_floor_child" "$mpv" 2000
}
roundtrip taskset -c "$last_cpu" || failed=1
roundtrip || failed=1
"$bin/bench_burst" "$agent" "$bin/bench_echo_child" "$bin/bench_thread_floor_child" 100000 3 || failed=1
# The state line's writer in process: the part of a "state" reply that is its own.
"$bin/bench_state_json" || failed=1
"$bin/bench_startup" "$agent" "$bin/bench_first_line_child" 20 10 || failed=1
# The agent that sounds starts the same way: GStreamer is loaded with the first song, not here.
"$bin/bench_startup" "$build/sonovel-agent" "$bin/bench_first_line_child" 20 2 || failed=1
# Minutes of a mixed session (SOAK_MINUTES, default 2; a day's session is what it stands for), for both
# agents: descriptors, threads and resident memory over time. The agent that sounds plays through
# PULSE_SERVER when it is set, else on its silent output. SOAK_ARTWORK=hostile serves the artwork
# as a hostile host does (cut bodies, drips, stalls, decompression bombs); default slow.
soak() {
  "$bin/bench_soak" "$1" "${SOAK_MINUTES:-2}" 100 "${SOAK_ARTWORK:-slow}"
}
soak "$agent" || failed=1
if [ -n "${PULSE_SERVER:-}" ]; then
  echo "sonovel-agent sounds through PULSE_SERVER=$PULSE_SERVER"
  soak "$build/sonovel-agent" || failed=1
else
  echo "sonovel-agent plays on its silent output (no PULSE_SERVER)"
  SONOVEL_AUDIO_OUTPUT=silent soak "$build/sonovel-agent" || failed=1
fi
# A host flooding commands that wait, reading or not, and lines of 100 MB in a row: memory held.
python3 "$root/bench/flood.py" --seconds "${FLOOD_SECONDS:-10}" "$agent" "$build/sonovel-agent" || failed=1
"$bin/bench_handoff" 20 || failed=1
"$bin/bench_clock" 2000 || failed=1
# The Swift client package (clients/swift) against the raw pipe, when a Swift toolchain is there.
if command -v swiftc >/dev/null; then
  "$root/bench/swift_client_roundtrip.sh" "$agent" 2000 || failed=1
fi
exit "$failed"
