#!/usr/bin/env python3
"""A host that floods the agent with commands that wait, reading its replies or not, or sends it
lines of 100 MB in a row, and the agent's resident memory meanwhile: an agent that takes in
requests faster than it answers them, or keeps what a long line needed, grows here. Not a test:
it prints its figures and fails on nothing but a reply lost or doubled.

Usage: flood.py [--seconds S] <agent> [<agent> ...]

The first table, for each agent, each command ("clock", "readTaste") and each host (one that
reads its replies as they come, one that reads nothing until the flood ends): the host writes as
fast as the pipe takes it for S seconds (default 10), then reads every reply and ends the input.
It shows the requests the agent took in, its peak and last resident memory during the flood, and
whether every request it took in got its reply exactly once. The second: five request lines of
100 MB each (a "state" with a long text), each followed by a short request, and the agent's
resident memory before them, after each, and 3 s after the last.
"""
import argparse
import fcntl
import os
import select
import subprocess
import threading
import time


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


class Replies:
    """Counts the reply to each id on the agent's output, read on a thread of its own."""

    def __init__(self, stream, reading):
        self.stream = stream
        self.go = threading.Event()
        if reading:
            self.go.set()
        self.counts = {}
        self.buffer = b""
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        self.go.wait()
        for chunk in iter(lambda: os.read(self.stream.fileno(), 1 << 20), b""):
            self.buffer += chunk
            *lines, self.buffer = self.buffer.split(b"\n")
            for line in lines:
                start = line.find(b'"id":')
                if start < 0 or line.startswith(b'{"ev"'):
                    continue
                end = start + 5
                while end < len(line) and line[end : end + 1].isdigit():
                    end += 1
                number = int(line[start + 5 : end])
                self.counts[number] = self.counts.get(number, 0) + 1


def flood(agent, command, reading, seconds):
    proc = subprocess.Popen([agent], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=dict(os.environ, SONOVEL_AUDIO_OUTPUT="silent"))
    replies = Replies(proc.stdout, reading)
    fd = proc.stdin.fileno()
    fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)
    sent = 0
    pending = b""
    peak = 0
    end = time.monotonic() + seconds
    next_sample = 0.0
    while time.monotonic() < end:
        if not pending:
            pending = b"".join(b'{"id":%d,"cmd":"%s"}\n' % (sent + i, command.encode()) for i in range(4096))
            sent += 4096
        select.select([], [fd], [], 0.05)
        try:
            written = os.write(fd, pending)
            pending = pending[written:]
        except BlockingIOError:
            pass
        if time.monotonic() >= next_sample:
            peak = max(peak, rss_kib(proc.pid))
            next_sample = time.monotonic() + 0.1
    # Whole lines only: what is left of the last chunk's lines is finished, the rest not sent.
    cut = pending.find(b"\n")
    tail = pending[: cut + 1] if cut >= 0 else b""
    taken = sent - pending.count(b"\n") + (1 if cut >= 0 else 0)
    last = rss_kib(proc.pid)
    peak = max(peak, last)
    fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) & ~os.O_NONBLOCK)
    replies.go.set()
    if tail:
        os.write(fd, tail)
    # Requests still waiting at the end of input get no reply: the end comes once all are in.
    deadline = time.monotonic() + 300
    while len(replies.counts) < taken and time.monotonic() < deadline and proc.poll() is None:
        time.sleep(0.05)
    proc.stdin.close()
    proc.wait(timeout=600)
    replies.thread.join(timeout=60)
    once = all(replies.counts.get(i) == 1 for i in range(taken)) and len(replies.counts) == taken
    return taken, peak, last, once


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("agents", nargs="+")
    args = parser.parse_args()
    print(f"== a host flooding commands that wait, {args.seconds:g} s each ==")
    header = f"{'agent':40} {'command':10} {'host':12} {'requests':>10} {'peak RSS MiB':>13} {'last RSS MiB':>13}  each reply once"
    print(header)
    print("-" * len(header))
    failed = False
    for agent in args.agents:
        for command in ("clock", "readTaste"):
            for reading in (True, False):
                taken, peak, last, once = flood(agent, command, reading, args.seconds)
                failed |= not once
                host = "reading" if reading else "not reading"
                print(f"{agent[-40:]:40} {command:10} {host:12} {taken:>10} {peak / 1024:>13.1f} "
                      f"{last / 1024:>13.1f}  {'yes' if once else 'NO'}", flush=True)
    print()
    print("== five request lines of 100 MB in a row ==")
    header = f"{'agent':40} {'RSS MiB before':>15} {'after each':>30} {'3 s later':>10}"
    print(header)
    print("-" * len(header))
    for agent in args.agents:
        before, after, later = long_lines(agent)
        print(f"{agent[-40:]:40} {before / 1024:>15.1f} "
              f"{' '.join('%.1f' % (kib / 1024) for kib in after):>30} {later / 1024:>10.1f}",
              flush=True)
    return 1 if failed else 0


def long_lines(agent):
    proc = subprocess.Popen([agent], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=dict(os.environ, SONOVEL_AUDIO_OUTPUT="silent"))
    proc.stdout.readline()
    before = rss_kib(proc.pid)
    text = b"x" * (100 << 20)
    after = []
    for i in range(5):
        proc.stdin.write(b'{"id":"long","cmd":"state","text":"' + text + b'"}\n')
        proc.stdin.write(b'{"id":%d,"cmd":"state"}\n' % i)
        proc.stdin.flush()
        while b'"id":%d,' % i not in proc.stdout.readline():
            pass
        after.append(rss_kib(proc.pid))
    time.sleep(3)
    later = rss_kib(proc.pid)
    proc.stdin.close()
    proc.wait(timeout=60)
    return before, after, later


if __name__ == "__main__":
    raise SystemExit(main())
