"""Runs sonovel-macos-probe (here its Linux composition over the stand-ins) and holds its output to
docs/macos.md: the probe must exit 0 (a trap fails), write only lines {"item","key","value"} of
JSON ending with the "done" line, and write every key that the key columns of the document's
tables ("Checklist", "The first Mac") name, so that a key renamed on one side fails. A fact a run
cannot give is written as "not measured: <why>". With --mode player (the run without flags) the
player group must have measured; with --mode unattended (it leaves the player out) or unmeasured
(nothing to play) it must say it did not.

Usage: probe_run_check.py --doc docs/macos.md --mode unattended|player|unmeasured
       -- PROBE [ARGUMENTS...]"""
import argparse
import json
import re
import subprocess
import sys

# The document's sections whose tables name probe keys.
SECTIONS = ("## Checklist", "## The first Mac")
# Facts only the player group gives: measured in the run without flags, not measured unattended.
PLAYER_FACTS = (
    "queue.sameObjectAfterSet", "oldQueue.firedAfterReplacement", "entry.rightAfterSet",
    "entry.afterPrepare", "duplicateStart.currentIndex", "prepareToPlay.ms",
    "pause.statusAtOnce", "seek.positionAtOnce", "state.objectWillChange.fires",
)
NOT_MEASURED = "not measured: "


def section_tables(text):
    """Yields (section, rows) for each table of the named sections; rows as lists of cells."""
    section = None
    rows = []
    for line in text.splitlines() + [""]:
        if line.startswith("## "):
            section = next((name for name in SECTIONS if line.startswith(name)), None)
        if section and line.startswith("|"):
            rows.append([cell.strip() for cell in line.strip().strip("|").split("|")])
            continue
        if rows:
            yield section, rows
            rows = []


def doc_keys(text):
    """The key patterns of the key column (its header names "key") of each table, by section."""
    found = {name: [] for name in SECTIONS}
    for section, rows in section_tables(text):
        header = rows[0]
        column = next((i for i, cell in enumerate(header) if "key" in cell.lower()), None)
        if column is None:
            continue
        for row in rows[2:]:
            if column < len(row):
                found[section] += re.findall(r"`([^`]+)`", row[column])
    return found


def matcher(pattern):
    """A key pattern of the document: * stands for any text; the pattern names a key or the stem
    of keys ("play.ms" matches "play.ms.p50")."""
    body = ".*".join(re.escape(part) for part in pattern.split("*"))
    return re.compile("^" + body + r"(\..+)?$")


def check_lines(stdout):
    """The lines as (key, value); a list of faults."""
    faults = []
    lines = []
    for number, text in enumerate(stdout.splitlines(), 1):
        try:
            line = json.loads(text)
        except ValueError:
            faults.append("line %d is not JSON: %r" % (number, text))
            continue
        if not isinstance(line, dict) or sorted(line) != ["item", "key", "value"] or not all(
                isinstance(line[field], str) and line[field] for field in ("item", "key")):
            faults.append("line %d is not {item, key, value}: %r" % (number, text))
            continue
        value = line["value"]
        if isinstance(value, str) and value.startswith(NOT_MEASURED) and \
                not value[len(NOT_MEASURED):].strip():
            faults.append("line %d is not measured without saying why: %r" % (number, text))
        lines.append((line["key"], value))
    if not lines or lines[-1] != ("done", True):
        faults.append("the last line is not the done line")
    return lines, faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--doc", required=True)
    parser.add_argument("--mode", choices=("unattended", "player", "unmeasured"), required=True)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    with open(args.doc, encoding="utf-8") as doc:
        patterns = doc_keys(doc.read())
    faults = ["no probe key found in the tables of %r" % name for name, keys in patterns.items()
              if not keys]

    done = subprocess.run(args.command, capture_output=True, text=True, timeout=280)
    if done.returncode != 0:
        faults.append("the probe exited with %d; its standard error:\n%s" % (done.returncode,
                                                                              done.stderr))
    lines, line_faults = check_lines(done.stdout)
    faults += line_faults
    if not lines:
        patterns = {}
    values = dict(lines)

    for section, keys in patterns.items():
        for pattern in keys:
            if not any(matcher(pattern).match(key) for key in values):
                faults.append("no line has the key %r that docs/macos.md (%s) names" % (
                    pattern, section.lstrip("# ")))
    for fact in PLAYER_FACTS if lines else ():
        found = [value for key, value in lines if matcher(fact).match(key)]
        measured = [not (isinstance(value, str) and value.startswith(NOT_MEASURED))
                    for value in found]
        if not found:
            faults.append("no line has the player's key %r" % fact)
        elif any(measured) != (args.mode == "player"):
            faults.append("%s: %r in the %s run" % (fact, found, args.mode))

    print("%d lines, %d keys named by the document" % (
        len(lines), sum(len(keys) for keys in patterns.values())))
    for fault in faults:
        print("FAILED: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
