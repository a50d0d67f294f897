#!/usr/bin/env bash
# Lines piped or typed ahead into the README's run command reach the agent: nothing that runs
# before it may read the agent's standard input. On a fresh machine the package installer runs
# first, and a package's scripts may read their input; here every step before the agent reads all
# the input it is given (stand-ins on PATH that then do the real work, or none for the installer),
# so that a step left holding the terminal's input loses the requests.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
real_cmake=$(command -v cmake)
printf '#!/bin/sh\nexit 1\n' >"$stubs/dpkg-query"                 # every package "missing"
printf '#!/bin/sh\ncat >/dev/null\nexit 0\n' >"$stubs/apt-get"     # installs nothing
printf '#!/bin/sh\ncat >/dev/null\nexec "%s" "$@"\n' "$real_cmake" >"$stubs/cmake"
chmod +x "$stubs"/*

# Requests the agent answers without waiting: at the end of input, waiting ones get no reply.
requests='{"id":1,"cmd":"state"}
{"id":2,"cmd":"volume"}'
# Silent output: the check needs no sound server.
replies=$(printf '%s\n' "$requests" |
  PATH="$stubs:$PATH" SONOVEL_AUDIO_OUTPUT=silent "$root/scripts/run.sh")
for id in 1 2; do
  if ! grep -Eq "\"id\":$id[,}]" <<<"$replies"; then
    printf 'scripts/run.sh lost request %s; the agent wrote:\n%s\n' "$id" "$replies" >&2
    exit 1
  fi
done
echo "scripts/run.sh: both requests piped ahead were answered"
