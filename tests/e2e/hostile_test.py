"""Hostile input through the built agent: each case is followed by a request that must still be
answered, and memory stays bounded by a small multiple of the longest line."""

import json
import os
import subprocess
import sys
import threading
import time
import unittest

from agent_process import Agent

MiB = 1 << 20


def status_of(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(key)


HAVE_PROC = os.path.exists("/proc/self/status")


def ps_field(pid, field):
    return subprocess.run(["ps", "-o", field + "=", "-p", str(pid)], check=True,
                          capture_output=True, text=True).stdout.strip()


def resident_bytes(pid):
    if HAVE_PROC:
        return status_of(pid, "VmRSS")
    return int(ps_field(pid, "rss")) * 1024  # kibibytes, on Linux and on macOS alike


def peak_bytes(agent):
    """The agent's peak resident size. Where /proc is missing this ends the agent and asks the
    kernel for the child's maximum resident size."""
    if HAVE_PROC:
        return status_of(agent.proc.pid, "VmHWM")
    agent.close_stdin()
    _, _, usage = os.wait4(agent.proc.pid, 0)
    return usage.ru_maxrss * (1 if sys.platform == "darwin" else 1024)


def cpu_seconds(pid):
    if HAVE_PROC:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    days, _, clock = ps_field(pid, "time").rpartition("-")  # [dd-][hh:]mm:ss[.cc]
    seconds = 0.0
    for part in clock.split(":"):
        seconds = seconds * 60 + float(part)
    return seconds + int(days or 0) * 86400


class HostileLines(unittest.TestCase):
    def setUp(self):
        self.agent = Agent()
        self.agent.ready()

    def tearDown(self):
        self.agent.__exit__(None, None, None)

    def still_answers(self, tag):
        reply = self.agent.request({"id": tag, "cmd": "state"}, timeout=60)
        self.assertTrue(reply["ok"])

    def test_deep_and_huge_lines_are_skipped_or_echoed_and_memory_stays_bounded(self):
        a = self.agent
        cases = [
            ("a 1,000,000-deep array", b"[" * 1_000_000 + b"]" * 1_000_000),
            ("an id nested 200,000 deep", b'{"id":' + b"[" * 200_000 + b"]" * 200_000 + b',"cmd":"state"}'),
            ("a 50 MB line of garbage",
             (bytes((i * 131 + 7) % 251 for i in range(256)) * (50 * MiB // 256)).replace(b"\n", b"?")),
            ("a 50 MB object of garbage",
             b"{" + (bytes((i * 131 + 7) % 251 for i in range(256)) * (50 * MiB // 256)).replace(b"\n", b"?") + b"}"),
        ]
        for name, line in cases:
            with self.subTest(name):
                a.write(line + b"\n")
                reply = a.request({"id": name, "cmd": "state"}, timeout=60)
                self.assertEqual(reply["id"], name)  # nothing was answered for the hostile line

        big = "x" * (20 * 1000 * 1000)
        a.write(json.dumps({"id": big, "cmd": "state"}).encode() + b"\n")
        reply, before = a.read_until(lambda l: "ok" in l, timeout=60)
        self.assertEqual([l for l in before if "ok" in l], [])
        self.assertEqual(reply["id"], big)
        self.still_answers("after the 20 MB id")

        longest = 50 * MiB
        # Long lines are not kept once handled.
        self.assertLess(resident_bytes(a.proc.pid), 3 * longest)
        peak = peak_bytes(a)
        self.assertLess(peak, 4 * longest, "peak RSS %.0f MiB" % (peak / MiB))

    def test_a_burst_of_50000_requests_gets_every_reply_exactly_once_and_whole(self):
        a = self.agent
        count = 50_000
        payload = b"".join(b'{"id":%d,"cmd":"state"}\n' % i for i in range(count))
        writer = threading.Thread(target=a.write, args=(payload,))
        writer.start()
        seen = set()
        while len(seen) < count:
            raw = a.read_raw(timeout=60)
            self.assertIsNotNone(raw)
            line = json.loads(raw)  # every line whole: one JSON object
            self.assertIsInstance(line, dict)
            if "ok" in line:
                self.assertNotIn(line["id"], seen)
                seen.add(line["id"])
        writer.join()
        self.assertEqual(seen, set(range(count)))
        self.still_answers("after the burst")


class HostGoesAway(unittest.TestCase):
    def test_closing_stdout_then_stdin_exits_0_without_spinning(self):
        with Agent() as a:
            a.ready()
            a.close_stdout()
            for i in range(100):
                a.send({"id": i, "cmd": "state"})
            before = cpu_seconds(a.proc.pid)
            deadline = time.monotonic() + 1.0
            while time.monotonic() < deadline:  # a window to see whether it spins
                self.assertIsNone(a.proc.poll())
                time.sleep(0.1)
            self.assertLess(cpu_seconds(a.proc.pid) - before, 0.2)
            a.close_stdin()
            self.assertEqual(a.wait_exit(timeout=10), 0)
            self.assertEqual(a.stderr_text(), "")


if __name__ == "__main__":
    unittest.main()
