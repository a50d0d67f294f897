#!/usr/bin/env bash
# Checks the Objective-C++ of the macOS backend with clang on Linux, in one of two modes.
#
#   syntax  Each source under src/platform/apple/*.mm and src/platform/apple/probe/*.mm must
#           compile (-fsyntax-only) with ARC, C++20 and every warning an error, against Debian's
#           GNUstep Foundation and AppKit and the stand-ins of sdk_standins/ for what GNUstep
#           lacks (MediaPlayer, ImageIO, CoreGraphics, CoreFoundation, one NSImage initialiser,
#           the few Darwin calls of the probe). Then each fixture of refused/
#           must fail with the diagnostic its first line names, so that a check that silently
#           checks nothing (a wrong flag, a stand-in that accepts anything) fails too.
#   run     Each source is compiled again, linked with GNUstep, test doubles of the Apple
#           functions and classes it calls (run/: MediaPlayer and NSImage's initialiser; ImageIO,
#           CoreGraphics and CoreFoundation) and GoogleTest, and its tests run
#           (run/*_test.mm). Debian has no Objective-C runtime with ARC (see gnu_runtime/), so
#           this build is without ARC, on GCC's runtime: it runs our logic over the doubles, not
#           the ARC build a Mac makes, and nothing of Apple's.
#
# Exit status 77 (skipped) when clang-14, GNUstep's headers, GCC's Objective-C runtime headers
# or (run) the blocks runtime or GoogleTest are missing; scripts/deps.sh test installs them all.
#
# Usage: check_objc.sh syntax <source root>
#        check_objc.sh run <source root> <folder for the test program>
set -euo pipefail
mode=$1
root=$2
here=$root/tests/platform/apple/objc

skip() { echo "SKIPPED: $*"; exit 77; }
clang=$(command -v clang-14 || true)
[ -n "$clang" ] || skip "no clang-14 (scripts/deps.sh test installs it)"
gnustep=""
if command -v gnustep-config >/dev/null; then
  gnustep=$(gnustep-config --variable=GNUSTEP_SYSTEM_HEADERS 2>/dev/null || true)
fi
[ -n "$gnustep" ] && [ -f "$gnustep/AppKit/AppKit.h" ] ||
  skip "no GNUstep AppKit headers (libgnustep-gui-dev)"
# GCC's runtime headers (objc/objc.h), which GNUstep's headers include.
gcc_include=$(gcc -print-file-name=include 2>/dev/null || true)
[ -f "$gcc_include/objc/objc.h" ] || skip "no GCC Objective-C runtime headers (libobjc-*-dev)"

# GNUstep's own macros (what gnustep-config --objc-flags defines), not its compiler options.
defines=(-DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_GUI_LIBRARY=1 -DGNU_RUNTIME=1)
# The project's own definitions, as a clang build of it has them (cmake/compiler_settings.cmake).
defines+=(-DASIO_STANDALONE -DASIO_NO_DEPRECATED -DASIO_HAS_CO_AWAIT=1 -DASIO_HAS_STD_COROUTINE=1)
common=(-x objective-c++ -std=c++20 -fblocks -fobjc-exceptions -Wall -Wextra -Werror
  "${defines[@]}"
  -I "$root/src" -I "$here/sdk_standins" -I "$here/sdk_standins/Darwin"
  -include "$here/sdk_standins/AppKitAdditions/NSImage+CGImage.h"
  -include "$here/sdk_standins/Darwin/darwin_additions.h"
  -isystem "$here/gnu_runtime" -isystem "$gnustep" -idirafter "$gcc_include")

if [ "$mode" = run ]; then
  out=$3
  clangxx=$(command -v clang++-14 || true)
  [ -n "$clangxx" ] || skip "no clang++-14"
  has_header() { echo "#include <$1>" | "$clangxx" -x c++ -fsyntax-only - 2>/dev/null; }
  has_header Block.h || skip "no blocks runtime (libblocksruntime-dev)"
  has_header gtest/gtest.h || skip "no GoogleTest (libgtest-dev)"
  objc_lib=$(dirname "$(gcc -print-file-name=libobjc.so)")
  mkdir -p "$out"
  # GCC's runtime: its constant strings are GNUstep's NSConstantString.
  run_flags=("${common[@]}" -fobjc-runtime=gcc -fconstant-string-class=NSConstantString
    -I "$here/run")
  # Debian's blocks runtime first: GNUstep's own _Block_copy does not copy what a block holds.
  libs=(-L "$objc_lib" -lBlocksRuntime -lgnustep-gui -lgnustep-base -lobjc -lgtest -lgtest_main
    -pthread)
  "$clangxx" "${run_flags[@]}" -o "$out/media_player_centre_test" \
    "$root/src/platform/apple/media_player_centre.mm" "$here/run/media_player_doubles.mm" \
    "$here/run/media_player_centre_test.mm" "${libs[@]}"
  "$clangxx" "${run_flags[@]}" -o "$out/appkit_image_decoder_test" \
    "$root/src/platform/apple/appkit_image_decoder.mm" "$here/run/image_io_doubles.mm" \
    "$here/run/appkit_image_decoder_test.mm" "${libs[@]}"
  status=0
  "$out/media_player_centre_test" || status=1
  "$out/appkit_image_decoder_test" || status=1
  exit $status
fi

flags=("${common[@]}" -fsyntax-only -fobjc-arc -fobjc-runtime=gnustep-2.0
  -Wnullability-completeness -Wobjc-property-no-attribute)

failed=0
for source in "$root"/src/platform/apple/*.mm "$root"/src/platform/apple/probe/*.mm; do
  name=${source#"$root"/}
  if "$clang" "${flags[@]}" "$source"; then
    echo "checked: $name"
  else
    echo "FAILED: $name"
    failed=1
  fi
done

for fixture in "$here"/refused/*.mm; do
  name=${fixture#"$root"/}
  expected=$(sed -n '1s#^// expect: ##p' "$fixture")
  if [ -z "$expected" ]; then
    echo "FAILED: $name has no '// expect: <diagnostic>' first line"
    failed=1
    continue
  fi
  if output=$("$clang" "${flags[@]}" "$fixture" 2>&1); then
    echo "FAILED: $name compiled, but should be refused with: $expected"
    failed=1
  elif grep -qF -- "$expected" <<<"$output"; then
    echo "refused as expected: $name"
  else
    echo "FAILED: $name was refused, but not with: $expected"
    echo "$output"
    failed=1
  fi
done
exit $failed
