"""Scenario files through the built agent: each knob a host's tests reach, the example file of
docs/simulator.md as it stands, and the refusal of bad files before any line is written."""

import json
import os
import pathlib
import re
import subprocess
import tempfile
import time
import unittest

from agent_process import Agent, agent_binary

DOCS = pathlib.Path(__file__).resolve().parents[2] / "docs"


def documented_scenario():
    """The json block of the Scenarios section of docs/simulator.md, as it stands."""
    text = (DOCS / "simulator.md").read_text(encoding="utf-8")
    section = text[text.index("## Scenarios"):]
    return re.search(r"```json\n(.*?)```", section, re.S).group(1)


class ScenarioFile:
    """A scenario written to a file of its own for the length of a with block."""

    def __init__(self, text):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "scenario.json")
        with open(self.path, "w", encoding="utf-8") as f:
            f.write(text if isinstance(text, str) else json.dumps(text))

    def __enter__(self):
        return self.path

    def __exit__(self, *exc):
        self.dir.cleanup()


def request_error(agent, request):
    reply = agent.request(request)
    return reply.get("error") if not reply["ok"] else None


def before_and_after_authorize(agent, ready):
    # The simulated service answers as for an authorized user; the agent's own checks do not.
    asked = lambda i, cmd: agent.request({"id": i, "cmd": cmd})["result"]
    before = (ready["status"], asked(1, "canPlayCatalog"), asked(2, "readTaste")["songs"],
              request_error(agent, {"id": 3, "cmd": "play", "ids": ["11"]}))
    return before + (asked(4, "authorize"), asked(5, "canPlayCatalog"),
                     len(asked(6, "readTaste")["songs"]) > 0)


def slow_far_start(agent, ready):
    agent.request({"id": "arm", "cmd": "arm", "ids": ["21"]})
    result = agent.request({"id": "go", "cmd": "handoff", "ids": ["21"], "position": 40.0,
                            "sampledAtMs": time.time() * 1000})["result"]
    return (result["near"], round(result["lead"], 1))


def song_without_duration(agent, ready):
    agent.send({"id": "p", "cmd": "play", "ids": ["x-endless"]})
    reply, before = agent.reply("p")
    state = before[-1]
    return (reply["ok"], state["nowId"], state["duration"])


class Scenarios(unittest.TestCase):
    def test_each_knob_through_the_binary(self):
        cases = [
            ("refused authorization", {"account": {"authorizeAnswer": "denied"}},
             lambda a, ready: (ready["status"], a.request({"id": 1, "cmd": "authorize"})["result"],
                               a.request({"id": 2, "cmd": "canPlayCatalog"})["result"]),
             ("notDetermined", "denied", False)),
            ("before authorize", {}, before_and_after_authorize,
             ("notDetermined", False, [], None, "authorized", True, True)),
            ("denied from the start", {"account": {"initialStatus": "denied"}},
             lambda a, ready: ready["status"], "denied"),
            ("a subscription that cannot play",
             {"account": {"initialStatus": "authorized"}, "subscription": {"answer": "cannotPlay"}},
             lambda a, ready: a.request({"id": 1, "cmd": "canPlayCatalog"})["result"], False),
            ("a failing play with its text",
             {"failures": {"play": {"text": "The operation couldn't be completed. (play)"}}},
             lambda a, ready: request_error(a, {"id": 1, "cmd": "play", "ids": ["11"]}),
             "The operation couldn't be completed. (play)"),
            ("a failing catalog, the second request only",
             {"failures": {"catalog": {"text": "Offline.", "succeedFirst": 1, "times": 1}}},
             lambda a, ready: [request_error(a, {"id": i, "cmd": "arm", "ids": [str(11 + i)]})
                               for i in range(3)],
             [None, "Offline.", None]),
            ("a song without a duration",
             {"catalog": {"add": [{"id": "x-endless", "title": "Endless", "artist": "Test Band",
                                   "duration": None}]}},
             song_without_duration, (True, "x-endless", 0)),
            ("a removed song",
             {"catalog": {"remove": ["11"]}},
             lambda a, ready: request_error(a, {"id": 1, "cmd": "play", "ids": ["11", "12"]}),
             "始めの曲が Apple Music に見つかりません"),
            ("a slow far start", {"delays": {"startLatency": [400, 400]}}, slow_far_start,
             (False, 0.4)),
        ]
        for name, scenario, run, expected in cases:
            with self.subTest(name), ScenarioFile(scenario) as path, \
                    Agent(args=["--scenario", path]) as agent:
                ready = agent.ready()
                self.assertEqual(run(agent, ready), expected)

    def test_the_documented_example_runs_as_it_stands(self):
        with ScenarioFile(documented_scenario()) as path, Agent(args=["--scenario", path]) as a:
            self.assertEqual(a.ready()["status"], "authorized")
            # The subscription lookup fails: no catalog playback.
            self.assertIs(a.request({"id": 1, "cmd": "canPlayCatalog"})["result"], False)
            # The first play succeeds, the second fails with the documented text.
            a.send({"id": 2, "cmd": "play", "ids": ["9000002", "9000001"]})
            reply, before = a.reply(2)
            self.assertTrue(reply["ok"], reply)
            self.assertEqual((before[-1]["nowId"], before[-1]["duration"]), ("9000002", 30))
            self.assertEqual(request_error(a, {"id": 3, "cmd": "play", "ids": ["9000001"]}),
                             "The operation couldn't be completed.")
            self.assertEqual(request_error(a, {"id": 4, "cmd": "play", "ids": ["11"]}),
                             "始めの曲が Apple Music に見つかりません")

    def test_without_a_scenario_the_agent_keeps_its_defaults(self):
        with ScenarioFile("{}") as path, Agent(args=["--scenario", path]) as agent:
            self.assertEqual(agent.ready()["status"], "notDetermined")
            self.assertEqual(agent.request({"id": 1, "cmd": "authorize"})["result"], "authorized")


def run_refused(args):
    return subprocess.run([agent_binary(), *args], stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=10)


class BadScenarios(unittest.TestCase):
    def test_a_bad_file_is_named_with_its_key_and_nothing_is_written(self):
        cases = [
            ("not JSON", '{"seed": 1,}', ["not JSON"]),
            ("an unknown key", '{"account": {"initalStatus": "denied"}}',
             ['"account.initalStatus": unknown key', '"initialStatus"']),
            ("a wrong type", '{"rate": "fast"}', ['"rate": expected a number', '"fast"']),
            ("a negative delay", '{"delays": {"catalog": [-5, 10]}}',
             ['"delays.catalog": expected [min, max] in milliseconds', "[-5,10]"]),
            ("a reversed delay", '{"delays": {"startLatency": [90, 40]}}',
             ['"delays.startLatency": expected', "0 <= min <= max", "[90,40]"]),
            ("a failure without its text", '{"failures": {"play": {"times": 1}}}',
             ['"failures.play.text": expected the error text']),
        ]
        for name, text, said in cases:
            with self.subTest(name), ScenarioFile(text) as path:
                done = run_refused(["--scenario", path])
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stdout, b"")
                message = done.stderr.decode()
                self.assertIn(path, message)
                for piece in said:
                    self.assertIn(piece, message)

    def test_a_missing_file_or_path(self):
        missing = os.path.join(tempfile.gettempdir(), "no-such-dir-sonovel", "scenario.json")
        for args, said in [(["--scenario", missing], missing + ": cannot be read"),
                           (["--scenario"], "--scenario needs the path")]:
            with self.subTest(args):
                done = run_refused(args)
                self.assertEqual((done.returncode, done.stdout), (2, b""))
                self.assertIn(said, done.stderr.decode())

    def test_only_a_regular_file_up_to_16_mib_is_read(self):
        with tempfile.TemporaryDirectory() as folder:
            fifo = os.path.join(folder, "fifo")
            os.mkfifo(fifo)  # without a writer: never waited for
            large = os.path.join(folder, "large.json")
            with open(large, "wb") as f:
                f.truncate(16 * 1024 * 1024 + 1)  # sparse, one byte past the limit
            many = os.path.join(folder, "many.json")
            with open(many, "w", encoding="utf-8") as f:
                json.dump({"catalog": {"add": [{"id": "a%d" % i, "title": "T", "artist": "A"}
                                               for i in range(40_000)]}}, f)
            for path, said in [("/dev/zero", "/dev/zero: not a regular file"),
                               (fifo, fifo + ": not a regular file"),
                               (folder, folder + ": not a regular file"),
                               (large, large + ": larger than 16 MiB")]:
                with self.subTest(path):
                    began = time.monotonic()
                    done = run_refused(["--scenario", path])
                    self.assertEqual((done.returncode, done.stdout), (2, b""))
                    self.assertIn(said, done.stderr.decode())
                    self.assertLess(time.monotonic() - began, 5)
            # 40,000 added songs are read and served (their reading in linear time is a unit
            # test's: a speed is not asserted here, where a sanitizer's build may run).
            with Agent(args=["--scenario", many]) as a:
                a.ready(timeout=60)
                self.assertTrue(a.request({"id": 1, "cmd": "prepare", "ids": ["a39999"]})["ok"])

    @unittest.skipUnless(os.environ.get("SONOVEL_REAL_PLAYER_AGENT"),
                         "SONOVEL_REAL_PLAYER_AGENT names no agent with a real player")
    def test_the_agent_with_a_real_player_refuses_the_option(self):
        with ScenarioFile("{}") as path:
            done = subprocess.run([os.environ["SONOVEL_REAL_PLAYER_AGENT"], "--scenario", path],
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
        self.assertEqual((done.returncode, done.stdout), (2, b""))
        self.assertIn("--scenario is not supported", done.stderr.decode())


if __name__ == "__main__":
    unittest.main()
