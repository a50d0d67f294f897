#!/usr/bin/env python3
"""Lists every Linux-only construct in a source that the macOS preset compiles (with its tests)
and that stands outside a platform guard, and fails on any.

The Mac build is the one our users run and the one no machine of ours compiles: a test helper
that calls pipe2() or reads /proc/ breaks its build or its test run, and only a Mac would tell.

Which files the macOS preset compiles: every C, C++, Objective-C++ and Swift source under src/
and tests/ but those the CMake lists build on other systems only (LEFT_OUT below, each checked
against the CMake line that leaves it out), and every header they include (#include "..."),
directly or not. bench/ and fuzz/ are not built by that preset.

A construct is guarded when an enclosing #if (#if os(...) in Swift) tells Linux or glibc
(`defined(__linux__)`, `defined(__GLIBC__)`, `!defined(__APPLE__)`), when it stands in the #else
or a later branch of a test for Apple (or for "not Linux"), or when the #if tests the construct's
own macro (`#if defined(MSG_NOSIGNAL)`). Comments do not count; a condition with || guards
nothing.

Usage: scripts/check-portability.py [--list | --self-test]
  --list: the files it checks, one a line; --self-test: its guard rules over a table of cases
"""
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
SOURCE_DIRS = ("src", "tests")
SOURCES = (".c", ".cc", ".cpp", ".m", ".mm", ".swift")

# What the CMake lists build on other systems only: (path, CMake list that leaves it out, the
# condition it is built under there). A folder is checked to be added only under that condition.
LEFT_OUT = [
    ("src/platform/gst", "src/CMakeLists.txt", "NOT APPLE"),
    ("src/platform/mpris", "src/CMakeLists.txt", "NOT APPLE"),
    ("src/platform/image", "src/CMakeLists.txt", "NOT APPLE"),
    ("src/assembly/linux_gst_platform.cpp", "src/CMakeLists.txt", "else of APPLE"),
    ("src/assembly/linux_sim_platform.cpp", "src/CMakeLists.txt", "else of APPLE"),
    ("tests/audio", "tests/CMakeLists.txt", "NOT APPLE"),
    ("tests/platform/gst", "tests/CMakeLists.txt", "NOT APPLE"),
    ("tests/platform/mpris", "tests/CMakeLists.txt", "NOT APPLE"),
    ("tests/platform/image", "tests/CMakeLists.txt", "NOT APPLE"),
    ("tests/platform/apple/standins", "tests/platform/apple/CMakeLists.txt", "NOT APPLE"),
    ("tests/platform/apple/objc", "tests/platform/apple/CMakeLists.txt", "NOT APPLE"),
    # The macOS composition over the stand-ins, built by the stand-ins' list.
    ("tests/platform/apple/agent", "tests/platform/apple/standins/CMakeLists.txt", "its folder"),
]

# (name, pattern, macros whose own test guards it). Patterns run over code without comments.
CONSTRUCTS = [
    ("prctl", r"\bprctl\b|<sys/prctl\.h>", ()),
    ("pipe2", r"\bpipe2\b", ()),
    ("accept4", r"\baccept4\b", ()),
    ("SOCK_CLOEXEC", r"\bSOCK_CLOEXEC\b", ("SOCK_CLOEXEC",)),
    ("SOCK_NONBLOCK", r"\bSOCK_NONBLOCK\b", ("SOCK_NONBLOCK",)),
    ("MSG_NOSIGNAL", r"\bMSG_NOSIGNAL\b", ("MSG_NOSIGNAL",)),
    # A type macOS declares but refuses for local sockets (socketpair fails).
    ("SOCK_SEQPACKET", r"\bSOCK_SEQPACKET\b", ()),
    ("epoll", r"<sys/epoll\.h>|\bepoll_\w+", ()),
    ("eventfd", r"<sys/eventfd\.h>|\beventfd(_\w+)?\b", ()),
    ("signalfd", r"<sys/signalfd\.h>|\bsignalfd\b", ()),
    ("timerfd", r"<sys/timerfd\.h>|\btimerfd_\w+", ()),
    ("inotify", r"<sys/inotify\.h>|\binotify_\w+", ()),
    ("<malloc.h>", r"<malloc\.h>", ()),
    ("mallinfo", r"\bmallinfo2?\b", ()),
    ("malloc_trim", r"\bmalloc_trim\b", ()),
    ("memfd_create", r"\bmemfd_create\b", ()),
    ("ppoll", r"\bppoll\b", ()),
    ("clock_nanosleep", r"\bclock_nanosleep\b", ()),
    ("sched_setaffinity", r"\bsched_setaffinity\b", ()),
    ("/proc/", r"/proc/", ()),
    ("RLIMIT_AS", r"\bRLIMIT_AS\b", ("RLIMIT_AS",)),
    ("LD_LIBRARY_PATH", r"\bLD_LIBRARY_PATH\b", ()),
]
# A shared object's name in a string literal: "libcurl.so.4", "module.so".
SO_NAME = re.compile(r"[\w+-]\.so(\.\d+)*(?![\w.])")
STRING = re.compile(r'"(?:[^"\\\n]|\\.)*"')

LINUX_MACROS = {"__linux__", "__linux", "__gnu_linux__", "__GLIBC__"}
APPLE_MACROS = {"__APPLE__", "__MACH__"}
SWIFT_LINUX = {"os(Linux)", "canImport(Glibc)"}
SWIFT_APPLE = {"os(macOS)", "canImport(Darwin)"}
TERM = re.compile(r"(!\s*)?(?:defined\s*\(\s*(\w+)\s*\)|defined\s+(\w+)|(os\(\w+\)|canImport\(\w+\))|(\w+))")
CONDITIONAL = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif|elseif|else|endif)\b(.*)$")


def strip_comments(text):
    """The text with every comment blanked (newlines kept), strings and characters left."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def terms(condition):
    """(negated, name) for each macro or Swift platform test the condition names."""
    found = []
    for match in TERM.finditer(condition):
        negated = bool(match.group(1))
        name = match.group(2) or match.group(3) or match.group(4) or match.group(5)
        if name and name not in ("defined",):
            found.append((negated, name))
    return found


def tells(condition, construct_macros):
    """('linux', 'not-linux' or None) for a branch taken when `condition` holds."""
    if "||" in condition:
        return None
    verdict = None
    for negated, name in terms(condition):
        linux = name in LINUX_MACROS or name in SWIFT_LINUX or name in construct_macros
        apple = name in APPLE_MACROS or name in SWIFT_APPLE
        if (linux and not negated) or (apple and negated):
            return "linux"
        if (apple and not negated) or (linux and negated):
            verdict = "not-linux"
    return verdict


def guarded(frames, construct_macros):
    for frame in frames:
        *earlier, current = frame
        if current is not None and tells(current, construct_macros) == "linux":
            return True
        # A later branch: every earlier condition was false.
        if any(tells(condition, construct_macros) == "not-linux" for condition in earlier):
            return True
    return False


def findings(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return findings_in(f.read())


def findings_in(text):
    """(line, construct, code) for each Linux-only construct outside a guard."""
    code = strip_comments(text)
    frames = []  # per open #if: the conditions of its branches so far (None for #else)
    found = []
    for number, line in enumerate(code.split("\n"), 1):
        directive = CONDITIONAL.match(line)
        if directive:
            kind, rest = directive.group(1), directive.group(2).strip()
            if kind == "if":
                frames.append([rest])
            elif kind == "ifdef":
                frames.append(["defined(%s)" % rest])
            elif kind == "ifndef":
                frames.append(["!defined(%s)" % rest])
            elif kind in ("elif", "elseif") and frames:
                frames[-1].append(rest)
            elif kind == "else" and frames:
                frames[-1].append(None)
            elif kind == "endif" and frames:
                frames.pop()
            continue
        for name, pattern, macros in CONSTRUCTS:
            if re.search(pattern, line) and not guarded(frames, macros):
                found.append((number, name, line.strip()))
        for literal in STRING.findall(line):
            if SO_NAME.search(literal) and not guarded(frames, ()):
                found.append((number, ".so name", line.strip()))
    return found


def enclosing_conditions(cmake_text, needle):
    """For each line of a CMake list that names `needle`, the if() conditions open there (the
    branch after else() as 'else of <condition>')."""
    stack, found = [], []
    for line in cmake_text.split("\n"):
        code = line.split("#", 1)[0]
        if needle in code:
            found.append(list(stack))
        opened = re.match(r"\s*if\s*\((.*)\)\s*$", code)
        if opened:
            stack.append(opened.group(1))
        elif re.match(r"\s*else\s*\(", code) and stack:
            stack[-1] = "else of " + stack[-1]
        elif re.match(r"\s*endif\s*\(", code) and stack:
            stack.pop()
    return found


def check_left_out():
    """Each left-out path exists, and its CMake list names it only under the stated condition."""
    problems = []
    for path, cmake_list, condition in LEFT_OUT:
        if not os.path.exists(os.path.join(ROOT, path)):
            problems.append("%s is left out but no longer exists" % path)
            continue
        with open(os.path.join(ROOT, cmake_list), encoding="utf-8") as f:
            text = f.read()
        relative = os.path.relpath(path, os.path.dirname(cmake_list))
        places = enclosing_conditions(text, relative)
        if not places:
            problems.append("%s does not name %s" % (cmake_list, relative))
        for conditions in places:
            if condition == "NOT APPLE" and not any(
                    "NOT APPLE" in c and not c.startswith("else of") for c in conditions):
                problems.append("%s names %s outside if(NOT APPLE)" % (cmake_list, relative))
            elif condition == "else of APPLE" and "else of APPLE" not in conditions:
                problems.append("%s names %s outside the else() of if(APPLE)"
                                % (cmake_list, relative))
    return problems


def compiled_files():
    left_out = [os.path.join(ROOT, path) for path, _, _ in LEFT_OUT]

    def excluded(path):
        return any(path == p or path.startswith(p + os.sep) for p in left_out)

    files = set()
    for top in SOURCE_DIRS:
        for folder, _, names in os.walk(os.path.join(ROOT, top)):
            for name in names:
                path = os.path.join(folder, name)
                if name.endswith(SOURCES) and not excluded(path):
                    files.add(path)
    # With the headers they include, wherever those are.
    include = re.compile(r'^\s*#\s*(?:include|import)\s*"([^"]+)"', re.M)
    search = [os.path.join(ROOT, d) for d in ("src", "tests", "src/platform/apple")]
    pending = list(files)
    while pending:
        path = pending.pop()
        if path.endswith(".swift"):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            names = include.findall(f.read())
        for name in names:
            for base in [os.path.dirname(path)] + search:
                candidate = os.path.normpath(os.path.join(base, name))
                if os.path.isfile(candidate):
                    if candidate not in files:
                        files.add(candidate)
                        pending.append(candidate)
                    break
    return sorted(files)


# (source, the constructs found in it): the guard rules, each once.
SELF_TEST = [
    ("::pipe2(fds, O_CLOEXEC);", ["pipe2"]),
    ("#ifdef __linux__\n::pipe2(fds, 0);\n#endif", []),
    ("#if defined(__linux__) && !defined(SANITIZED)\nsetrlimit(RLIMIT_AS, &l);\n#endif", []),
    ("#ifndef __APPLE__\n::accept4(s, 0, 0, SOCK_CLOEXEC);\n#endif", []),
    ("#if defined(__APPLE__)\nx();\n#else\nf(\"libcurl.so.4\");\n#endif", []),
    ("#if defined(__APPLE__)\nmemfd_create(\"x\", 0);\n#endif", ["memfd_create"]),
    ("#if !defined(__linux__)\nskip();\n#else\nopen(\"/proc/self/task\");\n#endif", []),
    ("#if defined(__APPLE__)\nx();\n#elif defined(FEATURE)\nppoll(0, 0, 0, 0);\n#endif", []),
    ("#if defined(__linux__) || defined(__APPLE__)\nppoll(0, 0, 0, 0);\n#endif", ["ppoll"]),
    ("#if defined(__linux__)\n#if FEATURE\n#else\nmalloc_trim(0);\n#endif\n#endif", []),
    ("#if defined(MSG_NOSIGNAL)\nflags |= MSG_NOSIGNAL;\n#endif", []),
    ("#if defined(MSG_NOSIGNAL)\nflags |= SOCK_NONBLOCK;\n#endif", ["SOCK_NONBLOCK"]),
    ("#include <sys/epoll.h>\n#include <sys/eventfd.h>\n#include <sys/timerfd.h>",
     ["epoll", "eventfd", "timerfd"]),
    ("#include <malloc.h>\n#include <malloc/malloc.h>\nmallinfo2();", ["<malloc.h>", "mallinfo"]),
    ("// pipe2, /proc/ and \"libcurl.so.4\" in a comment\n/* LD_LIBRARY_PATH\n */", []),
    ("setenv(\"LD_LIBRARY_PATH\", d, 1);", ["LD_LIBRARY_PATH"]),
    ("dlopen(\"/usr/lib/libcurl.4.dylib\", 0); f(\"sonovel\", \"a.solution\");", []),
    ("load(\"/nonexistent/sonovel-gst.so\");", [".so name"]),
    ("#if os(Linux)\nlet status = \"/proc/self/status\"\n#endif", []),
    ("#if os(macOS)\nlet status = \"/proc/self/status\"\n#endif", ["/proc/"]),
]


def self_test():
    failures = 0
    for source, expected in SELF_TEST:
        found = [name for _, name, _ in findings_in(source)]
        if found != expected:
            failures += 1
            print("check-portability self-test: %r\n  found %s, expected %s"
                  % (source, found, expected), file=sys.stderr)
    if failures:
        return 1
    print("check-portability self-test: %d cases pass" % len(SELF_TEST))
    return 0


def main():
    if "--self-test" in sys.argv[1:]:
        return self_test()
    files = compiled_files()
    if "--list" in sys.argv[1:]:
        for path in files:
            print(os.path.relpath(path, ROOT))
        return 0
    problems = check_left_out()
    for problem in problems:
        print("check-portability: " + problem, file=sys.stderr)
    count = 0
    for path in files:
        for number, name, text in findings(path):
            count += 1
            print("%s:%d: %s outside a platform guard: %s" % (os.path.relpath(path, ROOT),
                                                             number, name, text))
    if count or problems:
        print("check-portability: %d Linux-only construct(s) in %d files the macOS preset "
              "compiles (guard them, or use the POSIX form)" % (count, len(files)),
              file=sys.stderr)
        return 1
    print("check-portability: no Linux-only construct outside a platform guard in the %d files "
          "the macOS preset compiles" % len(files))
    return 0


if __name__ == "__main__":
    sys.exit(main())
