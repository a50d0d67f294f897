"""Checks the generated Ninja files of a build: no C or C++ flag reaches a command that swiftc
runs (it refuses them, and CMake lets it compile Swift, make archives that hold Swift and drive
links). Usage: swiftc_flags_check.py BUILD_DIR [--self-test]."""
import pathlib
import re
import sys
import unittest

# What swiftc refuses, or reads as something else: C and C++ warnings, -f options (sanitizers,
# frame pointers, Objective-C ARC), definitions with a value, language standards.
FORBIDDEN = re.compile(
    r"(?:^|\s)(-W(?:all|extra|no-[\w-]+|l,\S*)|-f(?!ramework\b)[a-z][\w-]*(?:=\S*)?|-D\w+=\S*|-std=\S+)(?=\s|$)")


def swift_commands(build_dir):
    """Each Swift build statement of build.ninja as its rule's command with the variables put in."""
    build_dir = pathlib.Path(build_dir)
    rules = {}
    for rules_file in [build_dir / "build.ninja", *build_dir.glob("CMakeFiles/rules.ninja")]:
        name = None
        for line in rules_file.read_text().splitlines():
            if line.startswith("rule "):
                name = line.split()[1]
            elif name and line.strip().startswith("command = "):
                rules[name] = line.strip()[len("command = "):]
                name = None
    text = (build_dir / "build.ninja").read_text()
    for statement in re.split(r"\n(?=build )", text):
        head = statement.split("\n", 1)[0]
        match = re.match(r"build .*?: (Swift_\S+)", head)
        if not match:
            continue
        variables = dict(re.findall(r"^  (\w+) = (.*)$", statement, re.M))
        command = re.sub(r"\$(\w+)", lambda m: variables.get(m.group(1), ""), rules.get(match.group(1), ""))
        yield head, command


# Options that hand the next argument on to another tool: clang, the linker.
PASSED_ON = {"-Xcc", "-Xclang-linker", "-Xlinker"}


def own_arguments(command):
    """The command without the arguments swiftc hands on to another tool."""
    words = command.split()
    return " ".join(word for index, word in enumerate(words)
                    if word not in PASSED_ON and (index == 0 or words[index - 1] not in PASSED_ON))


def findings(build_dir):
    found = []
    for head, command in swift_commands(build_dir):
        for flag in FORBIDDEN.findall(own_arguments(command)):
            found.append(f"{flag}  in  {head[:120]}")
    return found


class Pattern(unittest.TestCase):
    def test_catches_c_flags_and_spares_swift_ones(self):
        cases = [
            ("swiftc -O -Wall x.swift", ["-Wall"]),
            ("swiftc -DASIO_HAS_CO_AWAIT=1 -DDEBUG x.swift", ["-DASIO_HAS_CO_AWAIT=1"]),
            ("swiftc -fsanitize=address -fno-omit-frame-pointer", ["-fsanitize=address", "-fno-omit-frame-pointer"]),
            ("swiftc -framework MusicKit -sanitize=address -warnings-as-errors -swift-version 5", []),
            ("swiftc -std=c++20 -Wextra", ["-std=c++20", "-Wextra"]),
        ]
        for command, expected in cases:
            with self.subTest(command=command):
                self.assertEqual(FORBIDDEN.findall(command), expected)

    def test_leaves_arguments_handed_on_to_clang_and_the_linker(self):
        command = "swiftc -sanitize=address -Xclang-linker -fsanitize=address,undefined -Xcc -Wall -Wextra"
        self.assertEqual(FORBIDDEN.findall(own_arguments(command)), ["-Wextra"])


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        unittest.main(argv=sys.argv[:1])
    commands = list(swift_commands(sys.argv[1]))
    problems = findings(sys.argv[1])
    for problem in problems:
        print("C/C++ flag on a swiftc line:", problem)
    print(f"{len(commands)} swiftc commands read, {len(problems)} with a C or C++ flag")
    sys.exit(1 if problems or not commands else 0)
