#!/usr/bin/env bash
# Mutation run of the engine and the protocol (src/music, src/channel, src/nowplaying, src/taste):
# universalmutator (scripts/mutate-requirements.txt, installed into build/mutate/venv) writes the
# mutants of every source and header there; for each mutant of a seeded random sample the script
# builds the unit tests in the gcc-unit configuration and runs them (ctest labels unit and
# threads), and prints the mutants that no test kills. A figure to read, not a gate: it exits 0
# whatever survives. Too long for the test command, which does not run it.
# Usage: scripts/mutate.sh [count|all] [seed]   (default: a sample of 20 mutants that build, seed 1;
# "all" tries every mutant, which takes days)
# The mutants are built from a copy of the checkout (working changes included) in build/mutate/,
# so the checkout is never touched and the one build folder there is reused: each mutant
# recompiles its own file and relinks what uses it, at nice 10 with SONOVEL_MUTATE_JOBS jobs
# (default 4); a mutant is first compiled alone (scripts/mutant_compiles.py), so that one that
# does not compile costs no rebuild. A mutant whose tests outrun five times the unmutated run
# (and 60 s more) counts as killed. The survivors, with their diffs, go to
# build/mutate/survivors.txt as well.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
count=${1:-20}
seed=${2:-1}
jobs=${SONOVEL_MUTATE_JOBS:-4}
work=$root/build/mutate
tree=$work/tree
build=$work/build
folders=(src/music src/channel src/nowplaying src/taste)
labels='^(unit|threads)$'

# The tool, pinned by hash.
requirements=scripts/mutate-requirements.txt
if ! cmp -s "$requirements" "$work/venv/requirements.txt"; then
  python3 -m venv --clear "$work/venv"
  "$work/venv/bin/pip" install -q --no-deps --require-hashes --only-binary=:all: -r "$requirements"
  cp "$requirements" "$work/venv/requirements.txt"
fi

# The copy: every file git knows or would add, copied only where it differs, so that the build
# stays incremental from one run to the next.
current=""
restore() { [ -z "$current" ] || cp "$root/$current" "$tree/$current"; current=""; }
trap restore EXIT
mkdir -p "$tree"
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' file; do
  [ -f "$file" ] || continue
  if ! cmp -s "$file" "$tree/$file"; then
    mkdir -p "$(dirname "$tree/$file")"
    cp "$file" "$tree/$file"
  fi
done

# A compile that runs away (a mutant can make one) fails the build after 15 minutes.
build_all() { nice -n 10 timeout 900 cmake --build "$build" -j "$jobs" >"$work/build.log" 2>&1; }
run_tests() {
  nice -n 10 timeout "$1" ctest --test-dir "$build" -L "$labels" -j "$jobs" --stop-on-failure \
    --no-tests=error >"$work/test.log" 2>&1
}

# The compile commands let scripts/mutant_compiles.py check a mutant before the build sees it.
[ -f "$build/compile_commands.json" ] ||
  cmake -S "$tree" -B "$build" --preset gcc-unit -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    >"$work/configure.log"
echo "building the unmutated tests in $build"
build_all || { cat "$work/build.log"; echo "the unmutated build fails" >&2; exit 1; }
started=$SECONDS
run_tests 1800 || { cat "$work/test.log"; echo "the unmutated tests fail" >&2; exit 1; }
limit=$(((SECONDS - started) * 5 + 60))

# Every mutant, as "source<TAB>mutant" lines. Lines of comments and of the preprocessor are left
# alone: a comment's mutant only changes a comment (the tool knows comments after code and in
# /* */, not whole lines of //).
rm -rf "$work/mutants"
list=$work/mutants/all.txt
mkdir -p "$work/mutants"
: >"$list"
printf '%s\n' '^\s*//' '^\s*#' >"$work/mutants/ignore.txt"
for source in $(cd "$tree" && find "${folders[@]}" -name '*.cpp' -o -name '*.hpp' | sort); do
  dir=$work/mutants/$source
  mkdir -p "$dir"
  "$work/venv/bin/mutate" "$tree/$source" cpp --noCheck --mutantDir "$dir" \
    --ignore "$work/mutants/ignore.txt" >/dev/null
  find "$dir" -type f | sort -V | sed "s|^|$source\t|" >>"$list"
done
total=$(wc -l <"$list")

# Most of the tool's mutants do not compile. The sample is of mutants that do: the mutants in a
# seeded random order, taken in rounds of as many as are still wanted, each round in the order of
# its sources (so that a source is restored once a round), until that many have been built.
order=$work/mutants/order.txt
python3 - "$list" "$seed" >"$order" <<'EOF'
import random, sys
lines = open(sys.argv[1]).read().splitlines()
random.Random(int(sys.argv[2])).shuffle(lines)
print("\n".join(lines))
EOF
[ "$count" = all ] && count=$total
echo "a sample of $count built mutants of $total (seed $seed); tests of each limited to $limit s"

killed=0 unbuilt=0 survived=0 taken=0
survivors=$work/survivors.txt
: >"$survivors"
try_mutant() {
  local source=$1 mutant=$2 change compiles=0
  [ "$source" = "$current" ] || restore
  # The change, as "file:line: before => after" (the mutant's line; "+" for a line it adds).
  change=$({ diff "$root/$source" "$mutant" || true; } | awk -v f="$source" '
    NR == 1 { sub(/^[0-9,]*[acd]/, ""); sub(/,.*/, ""); line = $0 }
    /^</ { before = before substr($0, 3) } /^>/ { after = after substr($0, 3) }
    END { gsub(/^[ \t]+/, "", before); gsub(/^[ \t]+/, "", after)
          if (before == "") printf "%s:%s: + %s", f, line, after
          else printf "%s:%s: %s => %s", f, line, before, after }')
  nice -n 10 python3 scripts/mutant_compiles.py "$build/compile_commands.json" "$tree" "$source" \
    "$mutant" "$work" || compiles=$?
  if [ "$compiles" = 1 ]; then
    unbuilt=$((unbuilt + 1))
    echo "not built  $change"
    return
  fi
  current=$source
  cp "$mutant" "$tree/$source"
  if ! build_all; then
    unbuilt=$((unbuilt + 1))
    echo "not built  $change"
  elif run_tests "$limit"; then
    survived=$((survived + 1))
    echo "SURVIVED   $change"
    { echo "$change"; diff -u "$root/$source" "$mutant" | tail -n +3 || true; echo; } >>"$survivors"
  else
    killed=$((killed + 1))
    echo "killed     $change"
  fi
}
round=$work/mutants/round.txt
while [ $((killed + survived)) -lt "$count" ] && [ "$taken" -lt "$total" ]; do
  wanted=$((count - killed - survived))
  sed -n "$((taken + 1)),$((taken + wanted))p" "$order" | sort -s -t$'\t' -k1,1 >"$round"
  taken=$((taken + $(wc -l <"$round")))
  while IFS=$'\t' read -r -u 3 source mutant; do
    try_mutant "$source" "$mutant"
  done 3<"$round" </dev/null
done
restore
build_all || true

echo
echo "built mutants: $((killed + survived)) of the $taken drawn from $total (seed $seed):" \
  "killed $killed, survived $survived ($unbuilt did not build); $SECONDS s"
if [ "$survived" -gt 0 ]; then
  echo "survivors (also in $survivors):"
  cat "$survivors"
fi
