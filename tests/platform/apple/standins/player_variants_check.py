"""Type-checks the Swift shim (and the probe) against three variants of the MusicKit stand-in's
player, in Swift 5 language mode with complete concurrency checking and in Swift 6 language mode,
warnings as errors: the player as Apple's page declares it (no isolation, not Sendable), the
player isolated to the main actor, and the player Sendable. Apple documents the first; an SDK that
declares either of the others must not break the shim or make it warn.

Usage: player_variants_check.py SWIFTC SOURCE_DIR WORK_DIR [--only VARIANT] [--file SWIFT_FILE]...
Each variant builds the stand-ins of Combine and MusicKit as modules (library evolution, as Apple
builds its frameworks) and type-checks each Swift file given (the shim by default) against them.
Exits 0 when every check passes, 1 with the compiler's diagnostics otherwise."""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys

# The variants: a name and the compilation conditions the stand-in is built with.
VARIANTS = {
    "documented": [],
    "mainactor": ["SONOVEL_STANDIN_PLAYER_MAIN_ACTOR"],
    "sendable": ["SONOVEL_STANDIN_PLAYER_SENDABLE"],
}

MODES = {
    "swift5": ["-swift-version", "5", "-strict-concurrency=complete"],
    "swift6": ["-swift-version", "6"],
}


def run(command, what, warnings_fail=False):
    """Runs one compiler command; the stand-ins' own warnings (Foundation without library
    evolution) do not count, the checked file's do."""
    done = subprocess.run(command, capture_output=True, text=True)
    output = (done.stdout + done.stderr).strip()
    if done.returncode != 0 or (warnings_fail and "warning:" in output):
        print("FAILED: %s\n$ %s\n%s" % (what, " ".join(command), output))
        return False
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("swiftc")
    parser.add_argument("source_dir", type=pathlib.Path)
    parser.add_argument("work_dir", type=pathlib.Path)
    parser.add_argument("--only", choices=sorted(VARIANTS))
    parser.add_argument("--file", action="append", type=pathlib.Path)
    args = parser.parse_args()

    source = args.source_dir.resolve()
    standins = source / "tests/platform/apple/standins"
    bridge = source / "src/platform/apple"
    files = args.file or [bridge / "MusicKitShim.swift"]
    musickit = sorted((standins / "MusicKit").glob("*.swift"))
    includes = ["-I", str(bridge), "-I", str(bridge / "probe"),
                "-I", str(standins / "SimulatedService")]

    ok = True
    for variant, conditions in VARIANTS.items():
        if args.only and variant != args.only:
            continue
        modules = args.work_dir / variant
        shutil.rmtree(modules, ignore_errors=True)
        modules.mkdir(parents=True)
        defines = [flag for name in conditions for flag in ("-D", name)]
        common = ["-parse-as-library", "-enable-library-evolution", "-swift-version", "5",
                  "-module-cache-path", str(modules / "cache")]
        if not run([args.swiftc, "-emit-module", "-module-name", "Combine", *common,
                    "-emit-module-path", str(modules / "Combine.swiftmodule"),
                    str(standins / "Combine/Combine.swift")], "%s: Combine" % variant):
            return 1
        if not run([args.swiftc, "-emit-module", "-module-name", "MusicKit", *common, *defines,
                    *includes, "-I", str(modules),
                    "-emit-module-path", str(modules / "MusicKit.swiftmodule"),
                    *map(str, musickit)], "%s: MusicKit" % variant):
            return 1
        for mode, flags in MODES.items():
            for file in files:
                # -emit-sil runs the flow-sensitive checks (sending values across isolation) that
                # -typecheck does not.
                ok &= run([args.swiftc, "-emit-sil", "-o", os.devnull, "-parse-as-library", *flags,
                           "-warnings-as-errors", "-module-cache-path", str(modules / "cache"),
                           *includes, "-I", str(modules), str(file.resolve())],
                          "%s, %s: %s" % (variant, mode, file.name), warnings_fail=True)
        print("%s: %s" % (variant, "checked" if ok else "failed"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
