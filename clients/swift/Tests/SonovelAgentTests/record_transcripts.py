"""Runs the repository's transcript tests (tests/e2e) against an agent and records every line they
read from it, for the Swift package's test that each of them decodes.

    python3 record_transcripts.py AGENT OUT.jsonl

Each line of OUT.jsonl is {"line": <the agent's line, as text>, "commands": [<the commands of the
conforming requests still unanswered under the line's id>]}. The transcript tests are run as they
are; only their reading is wrapped (tests/e2e/agent_process.py, Agent.check_result), so they pass
or fail as in the build's own run. Needs the python3 that has the jsonschema module."""

import json
import os
import pathlib
import sys
import unittest

agent, out_path = sys.argv[1], sys.argv[2]
e2e = pathlib.Path(__file__).resolve().parents[4] / "tests" / "e2e"
sys.path.insert(0, str(e2e))
os.chdir(e2e)
os.environ["SONOVEL_AGENT"] = agent
os.environ.setdefault("PYTHONDONTWRITEBYTECODE", "1")

import agent_process  # noqa: E402 (after the path is set)

out = open(out_path, "w", encoding="utf-8")
original_read_raw = agent_process.Agent.read_raw
original = agent_process.Agent.check_result


def recording_read_raw(self, *args, **kwargs):
    raw = original_read_raw(self, *args, **kwargs)
    self.last_raw_line = raw
    return raw


def recording_check_result(self, line):
    commands = []
    if isinstance(line, dict) and "ok" in line:
        commands = list(self.commands.get(agent_process.id_key(line.get("id")), []))
    raw = getattr(self, "last_raw_line", None)
    text = raw.decode("utf-8", "replace") if raw is not None else json.dumps(line)
    if len(text) <= 1 << 16:
        out.write(json.dumps({"line": text, "commands": commands}, ensure_ascii=False) + "\n")
    return original(self, line)


agent_process.Agent.read_raw = recording_read_raw
agent_process.Agent.check_result = recording_check_result

# The tests that hold for every backend, and those of the simulator's catalog and timing.
modules = ["channel_test", "hostile_test", "schema_test", "sim_channel_test", "sim_playback_test",
           "sim_scenario_test"]
suite = unittest.defaultTestLoader.loadTestsFromNames(modules)
result = unittest.TextTestRunner(verbosity=1).run(suite)
out.close()
sys.exit(0 if result.wasSuccessful() else 1)
