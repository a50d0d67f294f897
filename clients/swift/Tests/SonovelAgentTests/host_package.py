"""Writes the package a host would write, from the READMEs, so that the test command builds it
outside the repository and against this package by path.

    host_package.py CLIENT_README REPOSITORY_README PACKAGE_PATH OUT_DIR

Every ```swift block of CLIENT_README whose first line is `// <relative path>` becomes that file
of OUT_DIR (without that line); the path of its `.package(path: "...")` becomes PACKAGE_PATH. The
first ```swift block of REPOSITORY_README's "## From a Swift host" becomes the executable's
Sources/MyHost/FromASwiftHost.swift.
"""
import pathlib
import re
import sys

FENCE = re.compile(r"^```swift\n(.*?)^```\n", re.S | re.M)


def main():
    client_readme, repository_readme, package_path, out = sys.argv[1:]
    out = pathlib.Path(out)
    written = []
    for block in FENCE.findall(pathlib.Path(client_readme).read_text(encoding="utf-8")):
        first, _, rest = block.partition("\n")
        match = re.fullmatch(r"// ([\w./-]+)", first)
        if not match:
            continue
        name = match.group(1)
        if name == "Package.swift":
            rest, count = re.subn(r'\.package\(path: "[^"]*"\)', f'.package(path: "{package_path}")', rest)
            if count != 1:
                sys.exit(f"{client_readme}: the Package.swift block has {count} path dependencies, not 1")
        target = out / name
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(rest, encoding="utf-8")
        written.append(name)
    readme = pathlib.Path(repository_readme).read_text(encoding="utf-8")
    section = readme.partition("\n## From a Swift host\n")[2]
    example = FENCE.search(section)
    if not section or not example:
        sys.exit(f"{repository_readme}: no swift block under \"## From a Swift host\"")
    target = out / "Sources/MyHost/FromASwiftHost.swift"
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_text(example.group(1), encoding="utf-8")
    written.append(str(target.relative_to(out)))
    if "Package.swift" not in written:
        sys.exit(f"{client_readme}: no Package.swift block")
    print("host package:", ", ".join(written))


main()
