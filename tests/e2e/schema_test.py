"""docs/protocol.schema.json on its own: it accepts the example lines of docs/protocol.md and
refuses lines of a wrong shape, so the transcript tests' check of every line can fail."""

import json
import pathlib
import re
import subprocess
import sys
import unittest

from agent_process import LINE, REQUEST, RESULTS

DOCS = pathlib.Path(__file__).resolve().parents[2] / "docs"


def first_value(text):
    """The JSON object a text starts with (after any words), without the remarks after it."""
    return json.JSONDecoder().raw_decode(text[text.index("{"):])[0]


def documented_lines():
    """(request lines, lines the agent writes) of the examples in docs/protocol.md: the indented
    lines, each "request -> line -> line", a line continued onto more indented lines."""
    requests, written = [], []
    text = (DOCS / "protocol.md").read_text(encoding="utf-8")
    for block in re.findall(r"(?:^    .*\n)+", text, re.M):
        merged = []
        for line in block.splitlines():
            indent = len(line) - len(line.lstrip())
            if merged and indent > 6:  # past the indentation of a "->" line: a continuation
                merged[-1] += line.strip()
            else:
                merged.append(line.strip())
        for line in merged:
            first, *replies = line.split("->")
            if first.strip().startswith("{"):
                requests.append(first_value(first))
            for reply in replies:
                if "{" in reply:  # "state event, {…}" shows the reply after a state event
                    written.append(first_value(reply))
    return requests, written


class Schema(unittest.TestCase):
    def test_it_accepts_the_documented_lines(self):
        requests, written = documented_lines()
        self.assertGreater(len(requests), 17)
        self.assertGreater(len(written), 10)
        for request in requests:
            if request.get("ev"):  # an event shown on its own line
                LINE.validate(request)
            else:
                REQUEST.validate(request)
        for line in written:
            LINE.validate(line)

    def test_the_documented_validation_example_runs(self):
        text = (DOCS / "protocol.md").read_text(encoding="utf-8")
        example = re.search(r"```python\n(.*?)```", text, re.S).group(1)
        done = subprocess.run([sys.executable, "-c", example], cwd=DOCS.parent,
                              capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        # The same code refuses a wrong line.
        wrong = example.replace('"playing":true', '"playing":"yes"')
        done = subprocess.run([sys.executable, "-c", wrong], cwd=DOCS.parent,
                              capture_output=True, timeout=60)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("ValidationError", done.stderr.decode())

    def test_it_refuses_lines_of_a_wrong_shape(self):
        wrong_lines = [
            {"id": 1, "ok": True},  # no result
            {"id": 1, "ok": True, "result": True, "error": "x"},
            {"id": 1, "ok": False, "error": 5},
            {"ok": True, "result": True},  # no id
            {"id": 1, "ok": "true", "result": True},
            {"id": 1, "ok": True, "result": "playing"},  # no command answers such a text
            {"ev": "ready", "status": "allowed"},
            {"ev": "ready", "status": "authorized", "id": 1},
            {"ev": "state", "playing": True, "position": 1.5},  # no duration
            {"ev": "state", "playing": True, "position": -1, "duration": 0},
            {"ev": "state", "playing": 1, "position": 1, "duration": 0},
            {"ev": "state", "playing": True, "position": 1, "duration": 0, "nowId": 5},
            {"ev": "started", "atMs": 1.0},
            {"ev": "remote", "cmd": "stop"},
            {"ev": "remote", "cmd": "seek"},
            {"ev": "remote", "cmd": "toggle", "position": 3},
            {"ev": "tick"},
            [1, 2],
        ]
        for line in wrong_lines:
            self.assertFalse(LINE.is_valid(line), line)

    def test_it_refuses_a_result_of_another_command(self):
        cases = [
            ("clock", {"playing": True, "position": 1, "duration": 0}),
            ("state", {"position": 1, "atMs": 2.0, "playing": True, "nowId": ""}),
            ("handoff", {"target": 1, "callMs": 2.0, "armedNow": False, "dist": 1, "near": False,
                         "confirmMs": 3.0}),  # confirmed without startedAtMs
            ("readTaste", {"songs": [{"title": "A", "artist": "B", "source": "radio",
                                      "kind": "song"}], "artists": []}),
            ("play", False),
            ("status", True),
        ]
        for command, result in cases:
            self.assertFalse(RESULTS[command].is_valid(result), (command, result))

    def test_it_refuses_requests_the_agent_would_not_understand_as_meant(self):
        wrong_requests = [
            {"id": 1, "cmd": "Status"},
            {"id": 1},
            {"id": 1, "cmd": "play", "ids": "11"},
            {"id": 1, "cmd": "play", "ids": ["11"], "startindex": 1},
            {"id": 1, "cmd": "arm", "ids": ["11"], "startIndex": "1"},
            {"id": 1, "cmd": "readTaste", "limit": 1e19},
            {"id": 1, "cmd": "seek", "position": "12"},
            {"id": 1, "cmd": "state", "ids": ["11"]},
            {"id": 1, "cmd": "nowPlaying", "info": {"title": "T", "album": "A"}},
        ]
        for request in wrong_requests:
            self.assertFalse(REQUEST.is_valid(request), request)
        # Ids of any JSON type are fine.
        for request_id in [None, 7, -2.5, "x", True, [1, {"a": None}], {"k": [1]}]:
            REQUEST.validate({"id": request_id, "cmd": "state"})


if __name__ == "__main__":
    unittest.main()
