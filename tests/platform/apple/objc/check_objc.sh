#!/usr/bin/env bash
# Checks the Objective-C++ of the macOS backend with clang on Linux: each source under
# src/platform/apple/*.mm must compile (-fsyntax-only) with ARC, C++20 and every warning an error,
# against Debian's GNUstep Foundation and AppKit and the stand-ins of sdk_standins/ for what
# GNUstep lacks (MediaPlayer, ImageIO, CoreGraphics, CoreFoundation, one NSImage initialiser).
# Then each fixture of refused/ must fail with the diagnostic its first line names, so that a
# check that silently checks nothing (a wrong flag, a stand-in that accepts anything) fails too.
#
# Nothing is linked or run: Debian has no Objective-C runtime with ARC (see gnu_runtime/).
# Exit status 77 (skipped) when clang-14, GNUstep's headers or GCC's Objective-C runtime headers
# are missing; scripts/deps.sh test installs all three.
#
# Usage: check_objc.sh <source root>
set -euo pipefail
root=$1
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
flags=(-x objective-c++ -std=c++20 -fsyntax-only -fobjc-arc -fblocks -fobjc-runtime=gnustep-2.0
  -fobjc-exceptions -Wall -Wextra -Werror -Wnullability-completeness -Wobjc-property-no-attribute
  "${defines[@]}"
  -I "$root/src" -I "$here/sdk_standins"
  -include "$here/sdk_standins/AppKitAdditions/NSImage+CGImage.h"
  -isystem "$here/gnu_runtime" -isystem "$gnustep" -idirafter "$gcc_include")

failed=0
for source in "$root"/src/platform/apple/*.mm; do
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
  [ -n "$expected" ] || { echo "FAILED: $name has no '// expect: <diagnostic>' first line"; failed=1; continue; }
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
