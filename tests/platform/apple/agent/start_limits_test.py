"""The macOS composition at the system's limits: a descriptor or a thread that libdispatch needs
and cannot have is said on standard error before the first line, with a non-zero status; the end
of input still ends the agent; a crash leaves standard output to the agent's JSON lines.

Usage: python3 start_limits_test.py <sonovel-agent-apple>
"""

import json
import os
import resource
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "e2e"))
from agent_process import copy_that_anyone_runs  # noqa: E402

AGENT = None
TIMEOUT = 30
# A sanitizer's runtime needs descriptors and a thread of its own (LeakSanitizer's check at exit
# aborts without one).
SANITIZED = os.environ.get("SONOVEL_SANITIZED") == "1"
REQUESTS = b'{"id":1,"cmd":"status"}\n'


def run(limits=(), user=None, requests=REQUESTS):
    def limited():
        for which, value in limits:
            resource.setrlimit(which, (value, value))
        if user is not None:
            os.setgid(user)
            os.setuid(user)

    with tempfile.TemporaryDirectory() as folder:
        agent = AGENT if user is None else copy_that_anyone_runs(AGENT, folder)
        done = subprocess.run([agent], input=requests, capture_output=True, timeout=TIMEOUT,
                              preexec_fn=limited)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def json_lines(stdout):
    return [json.loads(line) for line in stdout.splitlines()]


class StartLimits(unittest.TestCase):
    def assert_refused_at_start(self, outcome, what):
        status, stdout, stderr = outcome
        if SANITIZED:
            self.assertNotEqual(status, 0, (stdout, stderr))
        else:
            self.assertGreater(status, 0, (status, stdout, stderr))
        self.assertEqual(stdout, "")
        self.assertIn("cannot start: " + what, stderr)

    def assert_served(self, outcome):
        status, stdout, stderr = outcome
        self.assertEqual(status, 0, (stdout, stderr))
        lines = json_lines(stdout)
        self.assertEqual(lines[0]["ev"], "ready")
        self.assertEqual([line for line in lines if "id" in line],
                         [{"id": 1, "ok": True, "result": "notDetermined"}])

    @unittest.skipIf(SANITIZED, "a sanitizer's runtime needs descriptors of its own at these limits")
    def test_descriptors(self):
        # Three standard descriptors and four of libdispatch: an epoll descriptor, its eventfd,
        # the timerfd of its timers and the main queue's eventfd.
        for limit in (4, 5, 6, 7, 8):
            with self.subTest(nofile=limit):
                outcome = run([(resource.RLIMIT_NOFILE, limit)])
                if limit < 7:
                    self.assert_refused_at_start(outcome, "no descriptor")
                else:
                    self.assert_served(outcome)

    @unittest.skipUnless(sys.platform.startswith("linux"), "RLIMIT_NPROC as Linux counts it")
    def test_no_thread(self):
        # The limit binds no process of root's: the agent runs as nobody then.
        user = 65534 if os.geteuid() == 0 else None
        self.assert_refused_at_start(run([(resource.RLIMIT_NPROC, 1)], user=user), "no thread")

    def test_a_crash_writes_nothing_but_json_on_standard_output(self):
        agent = subprocess.Popen([AGENT], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        first = agent.stdout.readline()
        self.assertEqual(json.loads(first)["ev"], "ready")
        agent.send_signal(signal.SIGSEGV)
        stdout, _ = agent.communicate(timeout=TIMEOUT)
        # Killed by the signal, or ended by a sanitizer's report of it: never served on.
        self.assertNotEqual(agent.returncode, 0)
        json_lines(stdout.decode())


if __name__ == "__main__":
    AGENT = sys.argv.pop(1)
    unittest.main(verbosity=2)
