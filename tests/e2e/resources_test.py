"""A session of days, through the built agent: standard descriptors closed at launch, a host that
stops reading, bursts, and descriptors or memory that run out. The agent goes on through each and
ends only at the end of its input. Every case is bounded in time; the long soak is a benchmark
(bench/soak.cpp), not a test.

Cases that read /proc, or set a process's limits, are skipped where the system has neither; those
that limit the address space are skipped for an agent built with a sanitizer, whose shadow memory
needs far more."""

import json
import os
import resource
import select
import subprocess
import tempfile
import threading
import time
import unittest

from agent_process import Agent, agent_binary, copy_that_anyone_runs

MiB = 1 << 20
HAVE_PROC = os.path.exists("/proc/self/status")


def sanitized(binary):
    with open(binary, "rb") as f:
        data = f.read()
    return b"__asan_init" in data or b"__tsan_init" in data


def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise KeyError(key)


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def threads(pid):
    return len(os.listdir("/proc/%d/task" % pid))


def silent_env():
    """The agent's environment: the real player plays on its silent output (the simulated one
    reads no such variable)."""
    return dict(os.environ, SONOVEL_AUDIO_OUTPUT="silent")


def raw_agent(preexec_fn=None, stdin=subprocess.PIPE, stdout=subprocess.PIPE, binary=None):
    return subprocess.Popen([binary or agent_binary()], stdin=stdin, stdout=stdout,
                            stderr=subprocess.PIPE, env=silent_env(), preexec_fn=preexec_fn)


def end(proc):
    proc.kill()
    proc.wait()
    for stream in (proc.stdin, proc.stdout, proc.stderr):
        try:
            if stream:
                stream.close()
        except OSError:
            pass


class LineReader:
    """Whole lines of what an agent writes to `fd`, read only when asked for."""

    def __init__(self, fd):
        self.fd = fd
        self.buffer = b""
        self.lines = []

    def next(self, timeout):
        """The next line (bytes, without its line feed); None at the end of output."""
        deadline = time.monotonic() + timeout
        while not self.lines:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no line within %.0f s" % timeout)
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.fd, 1 << 20)
            if not chunk:
                return None
            self.buffer += chunk
            *complete, self.buffer = self.buffer.split(b"\n")
            self.lines.extend(complete)
        return self.lines.pop(0)

    def reply(self, request_id, timeout=60):
        """The reply to `request_id`, the lines before it passed over."""
        deadline = time.monotonic() + timeout
        while True:
            line = self.next(deadline - time.monotonic())
            if line is None:
                raise EOFError("the agent ended before replying to %r" % request_id)
            value = json.loads(line)
            if "ok" in value and value["id"] == request_id:
                return value


class StandardDescriptorsClosedAtLaunch(unittest.TestCase):
    def test_a_closed_input_is_an_end_of_input(self):
        proc = raw_agent(preexec_fn=lambda: os.close(0), stdin=None)
        try:
            out, err = proc.communicate(timeout=10)
        finally:
            end(proc)
        self.assertEqual(proc.returncode, 0)
        lines = [json.loads(line) for line in out.splitlines()]
        self.assertEqual(lines[0]["ev"], "ready")
        self.assertEqual([line["ev"] for line in lines[1:]], ["state"])  # the last state
        self.assertEqual(err, b"")

    def test_with_output_and_error_output_closed_it_still_ends_at_the_end_of_input(self):
        def close_outputs():
            os.close(1)
            os.close(2)

        proc = subprocess.Popen([agent_binary()], stdin=subprocess.PIPE, env=silent_env(),
                                preexec_fn=close_outputs)
        try:
            proc.stdin.write(b'{"id":1,"cmd":"state"}\n{"id":2,"cmd":"clock"}\n')
            proc.stdin.close()
            self.assertEqual(proc.wait(timeout=10), 0)
        finally:
            end(proc)


@unittest.skipUnless(HAVE_PROC, "needs /proc")
class AHostThatStopsReading(unittest.TestCase):
    def test_the_agent_stops_reading_keeps_its_memory_bounded_and_loses_no_reply(self):
        proc = raw_agent()
        try:
            out = LineReader(proc.stdout.fileno())
            self.assertIn(b'"ready"', out.next(10))
            start_kib = status_kib(proc.pid, "VmRSS")
            count = 300_000  # 7 MB of requests, 23 MB of replies: far more than the pipes hold
            payload = b"".join(b'{"id":%d,"cmd":"state"}\n' % i for i in range(count))
            writer = threading.Thread(target=lambda: (proc.stdin.write(payload),
                                                      proc.stdin.flush()))
            writer.start()
            # The host reads nothing: once a bounded amount waits, the agent reads no more, and
            # the host's own write blocks, as a pipe does.
            peak = 0
            for _ in range(30):
                time.sleep(0.1)
                peak = max(peak, status_kib(proc.pid, "VmRSS"))
            self.assertTrue(writer.is_alive(), "the agent read every request of a host that "
                            "did not read its replies")
            self.assertLess(peak - start_kib, 64 * 1024, "RSS grew by %d KiB" % (peak - start_kib))
            # The host reads again: every reply comes, once, in order.
            ids = []
            deadline = time.monotonic() + 120
            while len(ids) < count:
                value = json.loads(out.next(deadline - time.monotonic()))
                if "ok" in value:
                    ids.append(value["id"])
            writer.join(timeout=60)
            self.assertEqual(ids, list(range(count)))
            proc.stdin.close()
            self.assertEqual(proc.wait(timeout=20), 0)
        finally:
            end(proc)


class TheEndOfInput(unittest.TestCase):
    def test_every_reply_waiting_for_the_host_is_written_before_the_agent_ends(self):
        proc = raw_agent()
        try:
            count = 200_000
            payload = b"".join(b'{"id":%d,"cmd":"state"}\n' % i for i in range(count))

            def write_then_end():
                proc.stdin.write(payload)
                proc.stdin.close()

            writer = threading.Thread(target=write_then_end)
            writer.start()
            time.sleep(1.0)  # the host reads nothing yet: replies wait in the agent
            # Then it reads slowly, so that replies still wait when the input ends.
            received = bytearray()
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                chunk = os.read(proc.stdout.fileno(), 65536)
                if not chunk:
                    break
                received += chunk
                time.sleep(0.005)
            writer.join(10)
            replies = sum(1 for line in bytes(received).split(b"\n") if b'"ok":' in line)
            self.assertEqual(replies, count)
            self.assertEqual(proc.wait(timeout=10), 0)
        finally:
            end(proc)


@unittest.skipUnless(HAVE_PROC, "needs /proc")
class Bursts(unittest.TestCase):
    @unittest.skipIf(sanitized(agent_binary()), "a sanitizer keeps freed memory in quarantine")
    def test_the_memory_of_a_burst_goes_back_once_it_is_served(self):
        with Agent(env=silent_env()) as a:
            a.ready()
            count = 100_000
            payload = b"".join(b'{"id":%d,"cmd":"clock"}\n' % i for i in range(count))
            writer = threading.Thread(target=a.write, args=(payload,))
            writer.start()
            replies = 0
            while replies < count:
                raw = a.read_raw(timeout=120)
                self.assertIsNotNone(raw)
                if b'"ok":' in raw:
                    replies += 1
            writer.join()
            peak = status_kib(a.proc.pid, "VmHWM")
            deadline = time.monotonic() + 10
            while True:
                rss = status_kib(a.proc.pid, "VmRSS")
                if rss < 64 * 1024 or time.monotonic() > deadline:
                    break
                time.sleep(0.2)
            self.assertLess(rss, 64 * 1024, "idle RSS %d KiB after the burst (peak %d KiB)"
                            % (rss, peak))
            self.assertTrue(a.request({"id": "after", "cmd": "state"})["ok"])


@unittest.skipUnless(HAVE_PROC and hasattr(resource, "prlimit"), "needs /proc and prlimit")
class ResourcesThatRunOut(unittest.TestCase):
    @unittest.skipIf(sanitized(agent_binary()),
                     "a sanitizer's own checks need descriptors (UBSan's vptr check opens a pipe)")
    def test_with_no_descriptor_left_every_request_is_answered_and_the_agent_goes_on(self):
        with Agent(env=silent_env()) as a:
            a.ready()
            self.assertTrue(a.request({"id": "auth", "cmd": "authorize"})["ok"])
            pid = a.proc.pid
            highest = max(int(fd) for fd in os.listdir("/proc/%d/fd" % pid))
            saved = resource.prlimit(pid, resource.RLIMIT_NOFILE)
            # No number left above the highest open: what needs a descriptor (the first song's
            # worker, the artwork download, the session bus) cannot have one.
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (highest + 1, saved[1]))
            try:
                requests = [
                    {"id": "play", "cmd": "play", "ids": ["11", "12"]},
                    {"id": "np", "cmd": "nowPlaying",
                     "info": {"title": "Song", "artwork": "http://127.0.0.1:9/cover.png"}},
                    {"id": "np2", "cmd": "nowPlaying",
                     "info": {"title": "Other", "artwork": "http://127.0.0.1:9/other.png"}},
                    {"id": "taste", "cmd": "readTaste", "limit": 5},
                    {"id": "clock", "cmd": "clock"},
                    {"id": "next", "cmd": "next"},
                    {"id": "state", "cmd": "state"},
                ]
                for request in requests:
                    reply = a.request(request, timeout=20)
                    self.assertEqual(reply["id"], request["id"])
                time.sleep(0.5)
                self.assertIsNone(a.proc.poll(), "the agent ended")
            finally:
                resource.prlimit(pid, resource.RLIMIT_NOFILE, saved)
            # Descriptors are back: what failed works again.
            self.assertTrue(a.request({"id": "again", "cmd": "play", "ids": ["11"]}, timeout=20)["ok"])
            a.close_stdin()
            self.assertEqual(a.wait_exit(timeout=20), 0)
            self.assertNotIn("terminate", a.stderr_text())

    @unittest.skipIf(sanitized(agent_binary()), "a sanitizer needs more address space")
    def test_a_line_there_is_no_memory_for_is_skipped_and_the_agent_goes_on(self):
        limit = 512 * MiB

        def limit_memory():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        proc = raw_agent(preexec_fn=limit_memory)
        try:
            out = LineReader(proc.stdout.fileno())
            self.assertIn(b'"ready"', out.next(10))
            # The first song loads the real player's GStreamer and its threads.
            proc.stdin.write(b'{"id":"auth","cmd":"authorize"}\n'
                             b'{"id":"play","cmd":"play","ids":["11"]}\n')
            proc.stdin.flush()
            out.reply("play")
            # A 20 MB id, then a line of 600 MB: more than the address space left can hold.
            big = "x" * (20 * 1000 * 1000)
            proc.stdin.write(json.dumps({"id": big, "cmd": "state"}).encode() + b"\n")
            proc.stdin.write(b'{"id":"after 20 MB","cmd":"state"}\n')
            proc.stdin.flush()
            out.reply("after 20 MB")
            # An id of 10 M numbers: a 20 MB reply, whose value the agent takes apart as it goes.
            many = b"[" + b",".join([b"1"] * (10 * 1000 * 1000)) + b"]"
            proc.stdin.write(b'{"id":' + many + b',"cmd":"state"}\n'
                             b'{"id":"after 10 M numbers","cmd":"state"}\n')
            proc.stdin.flush()
            out.reply("after 10 M numbers")
            chunk = b"y" * MiB
            for _ in range(600):
                proc.stdin.write(chunk)
            proc.stdin.write(b'\n{"id":"after 600 MB","cmd":"state"}\n')
            proc.stdin.flush()
            self.assertTrue(out.reply("after 600 MB")["ok"])
            proc.stdin.close()
            self.assertEqual(proc.wait(timeout=20), 0)
            self.assertNotIn(b"bad_alloc", proc.stderr.read())
        finally:
            end(proc)

    def test_without_a_thread_of_its_own_the_agent_says_so_and_fails(self):
        # One process for the user: the agent's own threads cannot be had. The limit binds only
        # a user other than root, so root runs the agent as nobody.
        def one_process():
            if os.getuid() == 0:
                os.setgid(65534)
                os.setuid(65534)
            resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))

        with tempfile.TemporaryDirectory() as folder:
            binary = copy_that_anyone_runs(agent_binary(), folder)
            proc = raw_agent(preexec_fn=one_process, binary=binary)
            try:
                out, err = proc.communicate(b'{"id":1,"cmd":"status"}\n', timeout=20)
                self.assertNotEqual(proc.returncode, 0)
                # The agent names what it could not have: its own threads, or on the main
                # dispatch queue the loop's.
                self.assertIn(b"thread", err)
                self.assertNotIn(b'"ready"', out)
            finally:
                end(proc)

    def test_an_output_file_at_its_size_limit_ends_nothing_but_the_writing(self):
        # A host that sends the agent's output to a file under a size limit: the write that would
        # pass the limit fails, and the signal the system sends for it must not end the agent.
        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

        with tempfile.TemporaryFile() as out:
            proc = raw_agent(preexec_fn=limit_file_size, stdout=out)
            try:
                requests = b"".join(b'{"id":%d,"cmd":"state"}\n' % i for i in range(1000))
                proc.communicate(requests, timeout=20)
                self.assertEqual(proc.returncode, 0)
                out.seek(0)
                self.assertIn(b'"ready"', out.readline())
            finally:
                end(proc)


@unittest.skipUnless(HAVE_PROC, "needs /proc")
class ALongSession(unittest.TestCase):
    def test_starts_of_every_kind_leave_descriptors_and_threads_as_they_were(self):
        with Agent(env=silent_env()) as a:
            a.ready()
            self.assertTrue(a.request({"id": "auth", "cmd": "authorize"})["ok"])
            self.assertTrue(a.request({"id": "play", "cmd": "play",
                                       "ids": ["11", "12", "13"]})["ok"])

            def every_kind_of_start(rounds):
                for r in range(rounds):
                    for request in [{"cmd": "pause"}, {"cmd": "resume"},
                                    {"cmd": "seek", "position": 5 + r},
                                    {"cmd": "next"}, {"cmd": "previous"}, {"cmd": "stop"},
                                    {"cmd": "play", "ids": ["11", "12", "13"]}]:
                        request["id"] = "%s %d" % (request["cmd"], r)
                        self.assertTrue(a.request(request, timeout=20)["ok"], request)

            every_kind_of_start(2)
            time.sleep(0.3)
            fds, tasks = descriptors(a.proc.pid), threads(a.proc.pid)
            every_kind_of_start(30)  # 180 starts: 360 sockets when each kept its pipeline
            # What a start leaves goes back soon after it; so do the threads a dispatch pool (the
            # macOS composition's) adds while the machine is busy, once they have idled a while.
            deadline = time.monotonic() + 15
            while ((descriptors(a.proc.pid) > fds or threads(a.proc.pid) > tasks)
                   and time.monotonic() < deadline):
                time.sleep(0.1)
            self.assertLessEqual(descriptors(a.proc.pid), fds)
            self.assertLessEqual(threads(a.proc.pid), tasks)


if __name__ == "__main__":
    unittest.main()
