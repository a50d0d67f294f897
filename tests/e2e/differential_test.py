"""The same request scripts through two agents that must agree: SONOVEL_AGENT (sonovel-agent-sim,
the simulated player behind the engine) and SONOVEL_OTHER_AGENT (sonovel-agent-apple, the engine
over the macOS bridge, the Swift shim and the MusicKit stand-in, with the same simulator behind).
Both read the same scenario (fixed delays), so that what differs is the composition, not the
draw. Each script is a list of groups: the lines of a group are written at once (they overlap),
and the next group is written once every reply of the one before has come. Replies must agree
(ok, result or error text), as must the final state line after the end of input.

A table of scripts with overlapping requests comes first; then scripts from a seeded generator
(SONOVEL_DIFFERENTIAL_SEED, default 27; SONOVEL_DIFFERENTIAL_COUNT, default 36)."""

import json
import os
import random
import tempfile
import threading
import unittest

from agent_process import Agent

# Fixed delays: both agents draw the same, and each start takes a known time. A skip takes 20 ms
# longer than a lookup: with the same delay, a skip written with a start that looks a song up
# ends in the same millisecond as the lookup, the two finish in either order as each
# composition's threads happen to be scheduled, and on a loaded machine the agents disagreed in
# every run.
SCENARIO = {
    "seed": 27,
    "delays": {
        "catalog": [20, 20],
        "prepare": [60, 60],
        "preparedAgain": [3, 3],
        "playCall": [10, 10],
        "startLatency": [50, 50],
        "skip": [40, 40],
        "authorize": [30, 30],
        "subscription": [20, 20],
        "webApi": [40, 40],
        "history": [30, 30],
    },
}

# Positions taken in real time by two processes differ by their scheduling.
POSITION_TOLERANCE = 0.35
REPLY_TIMEOUT = 30.0
# Runs of each agent before a difference counts (see check_agree).
RUNS_ON_DIFFERENCE = 4
END = "end"  # a group marker: end of input right after the group is written

# Commands whose result depends on the moment (positions, instants): compared by shape.
TIMED = {"clock", "handoff", "state"}


def end_of_input(*group):
    return list(group) + [END]


TABLE = {
    "resume then pause": [
        [{"cmd": "play", "ids": ["11", "12"]}],
        [{"cmd": "pause"}],
        [{"cmd": "resume"}, {"cmd": "pause"}],
    ],
    "play then pause": [
        [{"cmd": "play", "ids": ["11"]}, {"cmd": "pause"}],
    ],
    "play then seek": [
        [{"cmd": "play", "ids": ["11", "12"]}, {"cmd": "seek", "position": 60}],
    ],
    "play then stop": [
        [{"cmd": "play", "ids": ["11", "12"]}, {"cmd": "stop"}],
    ],
    "next then pause": [
        [{"cmd": "play", "ids": ["11", "12", "13"]}],
        [{"cmd": "next"}, {"cmd": "pause"}],
    ],
    "previous then seek": [
        [{"cmd": "play", "ids": ["11", "12", "13"], "startIndex": 2}],
        [{"cmd": "previous"}, {"cmd": "seek", "position": 30}],
    ],
    "a new queue while a skip waits": [
        [{"cmd": "play", "ids": ["11", "12", "13"]}],
        [{"cmd": "next"}, {"cmd": "play", "ids": ["21", "22"], "startIndex": 1}],
    ],
    # The songs known first: two lookups of the same delay end in either order, as a skip and a
    # lookup would (SCENARIO), and the agents would disagree on which start came last.
    "two plays at once": [
        [{"cmd": "prepare", "ids": ["11", "12"]}],
        [{"cmd": "play", "ids": ["11"]}, {"cmd": "play", "ids": ["12"]}],
    ],
    "end of input while a start waits": [
        end_of_input({"cmd": "play", "ids": ["11", "12"]}),
    ],
    "end of input while a resume waits": [
        [{"cmd": "play", "ids": ["11"]}],
        [{"cmd": "pause"}],
        end_of_input({"cmd": "resume"}),
    ],
    "seek past the end, then resume": [
        [{"cmd": "play", "ids": ["11", "12", "13"]}],
        [{"cmd": "stop"}], [{"cmd": "seek", "position": 60}], [{"cmd": "pause"}],
        [{"cmd": "next"}], [{"cmd": "previous"}], [{"cmd": "seek", "position": 500}],
        [{"cmd": "resume"}],
    ],
    "stop then resume": [
        [{"cmd": "play", "ids": ["11", "12"]}],
        [{"cmd": "stop"}, {"cmd": "resume"}],
    ],
    "arm then play": [
        [{"cmd": "arm", "ids": ["31", "32"], "startIndex": 1}],
        [{"cmd": "play", "ids": ["31", "32"], "startIndex": 1}, {"cmd": "pause"}],
    ],
    # Thousands of songs handed out, then a start of one handed out long before.
    "after 4,500 songs a start plays the song asked": [
        [{"cmd": "authorize"}],
        *[[{"cmd": "prepare", "ids": [str(n) for n in range(first, first + 100)]}]
          for first in range(5001, 9501, 100)],
        [{"cmd": "play", "ids": ["7", "5001"], "startIndex": 1}],
        [{"cmd": "state"}],
        [{"cmd": "play", "ids": ["5003", "5002"], "startIndex": 1}],
        [{"cmd": "state"}],
    ],
}


def random_script(rng):
    """A script of 4 to 9 groups of 1 to 3 requests, starting with a play."""
    songs = ["11", "12", "13", "14", "15"]

    def request():
        kind = rng.choices(
            ["play", "pause", "resume", "stop", "next", "previous", "seek", "state", "prepare"],
            weights=[3, 3, 3, 2, 2, 2, 3, 1, 1])[0]
        if kind == "play":
            ids = rng.sample(songs, rng.randint(1, 3))
            return {"cmd": "play", "ids": ids, "startIndex": rng.randrange(len(ids))}
        if kind == "seek":
            # Within every song (131 s and more): a seek past the end ends the song at once, and
            # a read in the same instant races that end.
            return {"cmd": "seek", "position": rng.choice([0, 5, 30, 60, 125])}
        if kind == "prepare":
            return {"cmd": "prepare", "ids": rng.sample(songs, 2)}
        return {"cmd": kind}

    script = [[{"cmd": "play", "ids": ["11", "12", "13"]}]]
    for _ in range(rng.randint(3, 8)):
        script.append([request() for _ in range(rng.choices([1, 2, 3], weights=[5, 3, 1])[0])])
    if rng.random() < 0.25:
        script[-1] = end_of_input(*script[-1])
    return script


def with_last_read(script):
    """The script with a "state" read before the end of input (at the end the agent stops the
    player, so that its last state line shows every player stopped), unless it ends while
    requests wait."""
    return script if END in script[-1] else script + [[{"cmd": "state"}]]


def run_script(binary, scenario_path, script):
    """Runs one script; returns (the replies in request order, the final state line)."""
    replies = []
    with Agent(binary, args=["--scenario", scenario_path]) as agent:
        agent.ready()
        number = 0
        ended = False
        for group in script:
            ids = []
            for request in group:
                if request == END:
                    continue
                number += 1
                ids.append(number)
                agent.send(dict(request, id=number))
            if END in group:
                agent.close_stdin()
                ended = True
                lines = agent.rest(REPLY_TIMEOUT)
                by_id = {line["id"]: line for line in lines if "ok" in line}
                replies.extend(by_id.get(i) for i in ids)
                return replies, [line for line in lines if line.get("ev") == "state"][-1]
            # Replies come in the order the requests end, not the order they were written.
            answered = {}
            while len(answered) < len(ids):
                line, _ = agent.read_until(lambda l: "ok" in l and l.get("id") in ids,
                                           REPLY_TIMEOUT)
                answered[line["id"]] = line
            replies.extend(answered[i] for i in ids)
        if not ended:
            agent.close_stdin()
            lines = agent.rest(REPLY_TIMEOUT)
            states = [line for line in lines if line.get("ev") == "state"]
            assert states, "no state line at the end of input"
            return replies, states[-1]


def comparable(reply, command):
    """What of a reply must agree between the agents."""
    if reply is None:
        return None
    if not reply["ok"]:
        return ("error", reply["error"])
    result = reply["result"]
    if command in TIMED and isinstance(result, dict):
        return ("ok", {k: v for k, v in result.items()
                       if k in ("playing", "nowId", "duration", "near", "armedNow")})
    return ("ok", result)


class Differential(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.first = os.environ.get("SONOVEL_AGENT")
        cls.second = os.environ.get("SONOVEL_OTHER_AGENT")
        if not cls.first or not cls.second:
            raise unittest.SkipTest("SONOVEL_AGENT and SONOVEL_OTHER_AGENT name the two agents")
        cls.dir = tempfile.TemporaryDirectory()
        cls.scenario = os.path.join(cls.dir.name, "scenario.json")
        with open(cls.scenario, "w", encoding="utf-8") as f:
            json.dump(SCENARIO, f)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    @staticmethod
    def shown(script):
        """The script for a message: long lists of ids cut short."""
        def cut(request):
            if request != END and len(request.get("ids", [])) > 6:
                ids = request["ids"]
                return dict(request, ids="%s..%s (%d ids)" % (ids[0], ids[-1], len(ids)))
            return request
        return json.dumps([[cut(r) for r in group] for group in script])

    def both(self, script):
        """Runs the script through both agents at the same time."""
        results = {}

        def run(name, binary):
            try:
                results[name] = run_script(binary, self.scenario, script)
            except Exception as error:  # reported below, with the script
                results[name] = error

        threads = [threading.Thread(target=run, args=(name, binary))
                   for name, binary in (("first", self.first), ("second", self.second))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for name in ("first", "second"):
            if isinstance(results[name], Exception):
                raise AssertionError("%s agent: %r\nscript: %s"
                                     % (name, results[name], self.shown(script)))
        return results["first"], results["second"]

    def differences(self, script, first, second):
        """What differs between two runs of the script (empty when they agree)."""
        (replies_a, final_a), (replies_b, final_b) = first, second
        commands = [r["cmd"] for group in script for r in group if r != END]
        # A request of the group the input ends after may or may not be answered (the protocol:
        # requests still waiting get no reply), on either agent and from run to run.
        ending = ({len(commands) - i for i in range(1, len(script[-1]))}
                  if END in script[-1] else set())
        found = []
        for index, (command, a, b) in enumerate(zip(commands, replies_a, replies_b)):
            if index in ending and (a is None or b is None):
                continue
            if comparable(a, command) != comparable(b, command):
                found.append("replies to %r differ: %r / %r" % (command, a, b))
            elif (command == "state" and a is not None and a["ok"]
                  and abs(a["result"]["position"] - b["result"]["position"]) >= POSITION_TOLERANCE):
                found.append("positions in the replies to 'state' differ: %r / %r" % (a, b))
        for key in ("playing", "nowId", "duration"):
            if final_a.get(key) != final_b.get(key):
                found.append("final states differ: %r / %r" % (final_a, final_b))
                break
        else:
            if abs(final_a["position"] - final_b["position"]) >= POSITION_TOLERANCE:
                found.append("final positions differ: %r / %r" % (final_a, final_b))
        return found

    def check_agree(self, name, script):
        script = with_last_read(script)
        """The agents agree on the script. Lines written at once reach an agent's main loop in
        one turn or in two, and each agent alone then answers one of two ways from run to run
        (the protocol allows both): when a first run differs, each agent runs the script again,
        and they agree when some run of one matches some run of the other."""
        runs_a, runs_b = [], []
        for attempt in range(RUNS_ON_DIFFERENCE):
            a, b = self.both(script)
            runs_a.append(a)
            runs_b.append(b)
            if any(not self.differences(script, x, y) for x in runs_a for y in runs_b):
                return
        self.fail("%s (in %d runs of each agent)\nfirst run: %s\nscript: %s"
                  % (name, RUNS_ON_DIFFERENCE, "; ".join(self.differences(script, runs_a[0], runs_b[0])),
                     self.shown(script)))

    def test_table(self):
        for name, script in TABLE.items():
            with self.subTest(name):
                self.check_agree(name, script)

    def test_random_scripts(self):
        seed = int(os.environ.get("SONOVEL_DIFFERENTIAL_SEED", "27"))
        count = int(os.environ.get("SONOVEL_DIFFERENTIAL_COUNT", "36"))
        rng = random.Random(seed)
        for number in range(count):
            script = random_script(rng)
            with self.subTest(script=number, seed=seed):
                self.check_agree("random script %d (seed %d)" % (number, seed), script)


if __name__ == "__main__":
    unittest.main()
