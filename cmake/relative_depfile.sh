#!/bin/sh
# Runs a compiler command, then rewrites the dependency file it wrote (-MF) so that the paths in
# the source and build folders are relative to the build folder, where Ninja runs the command.
# Ninja 1.11 ends a path of a dependency file at an & or a ' (it has no escape for them): under a
# folder whose name holds one, every header would look missing and every object out of date.
# The two folders are read from CMakeFiles/sonovel_depfile_paths (CMake writes it): the build
# folder on its first line, the source folder on the second, the source folder relative to the
# build folder on the third.
# Usage (as a compiler launcher): relative_depfile.sh <compiler> <arguments...>
"$@" || exit
depfile=
previous=
for argument in "$@"; do
  [ "$previous" = -MF ] && depfile=$argument
  previous=$argument
done
paths=CMakeFiles/sonovel_depfile_paths
[ -n "$depfile" ] && [ -f "$depfile" ] && [ -f "$paths" ] || exit 0
# In a dependency file a space is written "\ ", a $ "$$" and a # "\#"; the folders are written so.
awk -v paths="$paths" '
  function escaped(path) {
    gsub(/ /, "\\ ", path)
    gsub(/#/, "\\#", path)
    gsub(/\$/, "$$", path)
    return path
  }
  function replaced(text, from, to,    out, at) {
    out = ""
    while ((at = index(text, from)) > 0) {
      out = out substr(text, 1, at - 1) to
      text = substr(text, at + length(from))
    }
    return out text
  }
  BEGIN {
    getline build < paths
    getline source < paths
    getline relative < paths
    build = escaped(build) "/"
    source = escaped(source) "/"
    relative = relative "/"
  }
  { print replaced(replaced($0, build, ""), source, relative) }
' "$depfile" >"$depfile.relative" && mv "$depfile.relative" "$depfile"
