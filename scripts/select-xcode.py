#!/usr/bin/env python3
"""Prints the path of the Xcode to build with: of the Xcodes in /Applications whose version is
WANTED or WANTED.x ("16.0" takes 16.0 and 16.0.1, "26" any 26.x), the image's default
(/Applications/Xcode.app) when it is one of them, else the newest. Versions are compared as
numbers (16.10 after 16.9, 26.0 after 16.4) and read from each Xcode's Info.plist, not from its
folder's name, which the runner images spell several ways (Xcode_16.app is 16.0).

With none, it names the version it looked for and those it found, and fails.

Usage: scripts/select-xcode.py WANTED [--applications FOLDER]
       scripts/select-xcode.py --self-test
"""
import glob
import os
import plistlib
import sys
import tempfile


def version_of(app):
    try:
        with open(os.path.join(app, "Contents", "Info.plist"), "rb") as f:
            text = plistlib.load(f).get("CFBundleShortVersionString", "")
        return tuple(int(part) for part in text.split("."))
    except (OSError, ValueError, plistlib.InvalidFileException):
        return None


def matches(version, wanted):
    return version[:len(wanted)] == wanted and (len(version) > len(wanted) or version == wanted)


def spelled(version):
    return ".".join(str(part) for part in version)


def select(wanted_text, applications):
    """(path, None) or (None, the line that says why there is none)."""
    try:
        wanted = tuple(int(part) for part in wanted_text.split("."))
    except ValueError:
        return None, "Not a version of Xcode: %r" % wanted_text
    # One entry per Xcode (by its real path), whatever links point at it.
    xcodes = {}
    for app in sorted(glob.glob(os.path.join(applications, "Xcode*.app"))):
        real = os.path.realpath(app)
        version = version_of(real)
        if version and real not in xcodes:
            xcodes[real] = version
    default = os.path.realpath(os.path.join(applications, "Xcode.app"))
    candidates = {real: version for real, version in xcodes.items() if matches(version, wanted)}
    if default in candidates:
        return default, None
    if candidates:
        return max(candidates, key=candidates.get), None
    found = ", ".join(spelled(v) for v in sorted(set(xcodes.values()))) or "none"
    return None, "No Xcode %s on this machine (in %s: %s)" % (wanted_text, applications, found)


def self_test():
    failures = []
    with tempfile.TemporaryDirectory() as root:
        def xcode(name, version):
            path = os.path.join(root, name)
            os.makedirs(os.path.join(path, "Contents"))
            with open(os.path.join(path, "Contents", "Info.plist"), "wb") as f:
                plistlib.dump({"CFBundleShortVersionString": version}, f)
            return path

        # A macOS 15 image: 16.0 in a folder named 16, its links, the default 16.4, and 26s.
        xcode16 = xcode("Xcode_16.app", "16.0")
        os.symlink(xcode16, os.path.join(root, "Xcode_16.0.app"))
        xcode("Xcode_16.3.app", "16.3")
        xcode164 = xcode("Xcode_16.4.app", "16.4")
        xcode("Xcode_16.10.app", "16.10")
        os.symlink(xcode164, os.path.join(root, "Xcode.app"))
        xcode("Xcode_26.0.1.app", "26.0.1")
        xcode262 = xcode("Xcode_26.2.app", "26.2")
        xcode("Xcode_26.3_beta.app", "26.3")
        xcode("Xcode_broken.app", "not a version")
        cases = [
            ("16.0", xcode16, None),         # the floor, though the folder says 16
            ("16", xcode164, None),          # the default, being a 16
            ("16.1", None, "No Xcode 16.1 on this machine"),
            ("26", os.path.join(root, "Xcode_26.3_beta.app"), None),  # newest, numbers compared
            ("26.0", os.path.join(root, "Xcode_26.0.1.app"), None),
            ("15.3", None, "No Xcode 15.3"),
            ("sixteen", None, "Not a version of Xcode"),
        ]
        for wanted, path, error in cases:
            got, why = select(wanted, root)
            if path and os.path.realpath(got or "") != os.path.realpath(path):
                failures.append("%s: got %s (%s), wanted %s" % (wanted, got, why, path))
            if error and (got or error not in (why or "")):
                failures.append("%s: got %s, %r; wanted the failure %r" % (wanted, got, why, error))
        # The list of what was found, in version order.
        _, why = select("15.3", root)
        if "16.0, 16.3, 16.4, 16.10, 26.0.1, 26.2, 26.3" not in why:
            failures.append("the versions found, in order: %r" % why)
        # A macOS 26 image whose default is a 26: "26" takes the default, not the newer beta.
        os.remove(os.path.join(root, "Xcode.app"))
        os.symlink(xcode262, os.path.join(root, "Xcode.app"))
        got, why = select("26", root)
        if os.path.realpath(got or "") != xcode262:
            failures.append("26 with a default 26.2: got %s (%s)" % (got, why))
    for failure in failures:
        print("select-xcode self-test: " + failure, file=sys.stderr)
    if not failures:
        print("select-xcode self-test: every case passes")
    return 1 if failures else 0


def main(arguments):
    if arguments == ["--self-test"]:
        return self_test()
    applications = "/Applications"
    if len(arguments) == 3 and arguments[1] == "--applications":
        applications = arguments[2]
    elif len(arguments) != 1:
        print(__doc__.strip().split("\n\n")[-1], file=sys.stderr)
        return 2
    path, why = select(arguments[0], applications)
    if not path:
        print(why, file=sys.stderr)
        return 1
    print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
