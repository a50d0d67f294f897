#!/usr/bin/env python3
"""Whether a mutant of one source or header compiles, checked without touching the build.

Usage: mutant_compiles.py <compile_commands.json> <source tree> <source> <mutant> <scratch dir>

Compiles one translation unit with -fsyntax-only as the build compiles it: for a source, the
mutant in its place; for a header, the unit of the same name beside it (else the first unit that
includes it, directly or not) with the mutant found first on the include path. Exits 0 when it compiles, 1 when
not, 2 when there is no unit to check it with (the build decides then). The build's folder, its
objects and dependency files are left as they are, so a mutant that does not compile costs one
compile and no rebuild. scripts/mutate.sh runs it before building a mutant.
"""
import json
import os
import shlex
import shutil
import subprocess
import sys


def arguments(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


def syntax_only(args, source_path, replacement):
    """The compile command checking `replacement` in place of `source_path`, writing nothing."""
    out, skip = [], False
    for arg in args:
        if skip:
            skip = False
        elif arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif arg in ("-c", "-MD", "-MMD"):
            pass
        elif os.path.abspath(arg) == source_path:
            out.append(replacement)
        else:
            out.append(arg)
    return out + ["-fsyntax-only"]


def includes(path, headers):
    """Whether the file at `path` includes one of `headers` (paths below src/)."""
    with open(path, encoding="utf-8", errors="replace") as text:
        return any(line.startswith("#include \"") and line.split('"')[1] in headers
                   for line in text)


def unit_for_header(entries, tree, header):
    """The unit that checks `header`: its own .cpp, else the first unit that includes it, or
    includes a header that does (and so on)."""
    stem = os.path.splitext(os.path.join(tree, header))[0]
    for entry in entries:
        if os.path.splitext(entry["file"])[0] == stem:
            return entry
    src = os.path.join(tree, "src")
    headers = sorted(os.path.relpath(os.path.join(d, f), src)
                     for d, _, files in os.walk(src) for f in files if f.endswith(".hpp"))
    wanted, seen = {header.split("/", 1)[1]}, set()
    while wanted:
        for entry in entries:
            if includes(entry["file"], wanted):
                return entry
        seen |= wanted
        wanted = {h for h in headers if h not in seen and includes(os.path.join(src, h), wanted)}
    return None


def main():
    database, tree, source, mutant, scratch = sys.argv[1:6]
    tree = os.path.abspath(tree)
    mutant = os.path.abspath(mutant)
    with open(database, encoding="utf-8") as f:
        entries = [e for e in json.load(f) if e["file"].endswith(".cpp")]
    for entry in entries:
        entry["file"] = os.path.abspath(os.path.join(entry["directory"], entry["file"]))
    path = os.path.join(tree, source)
    if source.endswith(".cpp"):
        entry = next((e for e in entries if e["file"] == path), None)
        if entry is None:
            return 2
        args = syntax_only(arguments(entry), path, mutant)
    else:
        entry = unit_for_header(entries, tree, source)
        if entry is None:
            return 2
        # The mutant where the include path finds the header first.
        overlay = os.path.join(os.path.abspath(scratch), "overlay")
        shutil.rmtree(overlay, ignore_errors=True)
        target = os.path.join(overlay, source.split("/", 1)[1])
        os.makedirs(os.path.dirname(target))
        shutil.copyfile(mutant, target)
        args = syntax_only(arguments(entry), entry["file"], entry["file"])
        args.insert(1, "-I" + overlay)
    try:
        done = subprocess.run(args, cwd=entry["directory"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=300)
    except subprocess.TimeoutExpired:
        return 1  # a compile that runs away: not a mutant to build
    return 0 if done.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
