#!/bin/sh
# The "state" round trip of the Swift client package (clients/swift) against the same pipes driven
# by a blocking write and read, side by side in one run (bench/swift_client_roundtrip.swift), on
# both CPUs and pinned to one. Nothing passes or fails on a timing.
#   bench/swift_client_roundtrip.sh [path/to/sonovel-agent-sim] [round trips, default 2000]
# Without an agent it builds sonovel-agent-sim with the bench preset (build/bench). Needs swiftc
# (Swift 6) on PATH.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ge 1 ]; then
  agent=$1
else
  (cd "$root" && cmake --preset bench >/dev/null && cmake --build build/bench --target sonovel-agent-sim >/dev/null)
  agent="$root/build/bench/sonovel-agent-sim"
fi
count=${2:-2000}
out="$root/build/swift-client-bench"
mkdir -p "$out"
# The package's library, optimised as SwiftPM's release build makes it (one module, whole-module
# optimisation), then the benchmark against it.
swiftc -O -wmo -swift-version 6 -parse-as-library -module-name SonovelAgent \
  -emit-module -emit-module-path "$out/SonovelAgent.swiftmodule" -emit-library -static \
  -o "$out/libSonovelAgent.a" "$root"/clients/swift/Sources/SonovelAgent/*.swift
swiftc -O -swift-version 6 -parse-as-library -I "$out" -L "$out" -lSonovelAgent \
  -o "$out/swift_client_roundtrip" "$root/bench/swift_client_roundtrip.swift"

echo "machine: $(lscpu 2>/dev/null | sed -n 's/^Model name: *//p'), $(nproc) cores; load: $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null)"
echo "agent: $agent"
echo "on both CPUs:"
"$out/swift_client_roundtrip" "$agent" "$count"
if command -v taskset >/dev/null; then
  echo "pinned to CPU $(($(nproc) - 1)):"
  taskset -c "$(($(nproc) - 1))" "$out/swift_client_roundtrip" "$agent" "$count"
fi
