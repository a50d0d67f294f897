"""Drives the built agent over pipes, as the host does: request lines in, reply and event lines out.

Every wait has a time-out and ends as soon as the awaited line is there; nothing sleeps for a
fixed time.
"""

import json
import math
import os
import pathlib
import queue
import select
import shutil
import subprocess
import threading
import time

# Debian's python3-jsonschema (scripts/deps.sh installs it for the system's python3).
import jsonschema

DEFAULT_TIMEOUT = 10.0
STATE_KEYS = {"ev", "playing", "position", "duration"}


SCHEMA_PATH = pathlib.Path(__file__).resolve().parents[2] / "docs" / "protocol.schema.json"
SCHEMA = json.loads(SCHEMA_PATH.read_text(encoding="utf-8"))
jsonschema.Draft202012Validator.check_schema(SCHEMA)


def schema_validator(ref=None):
    """A validator of the protocol's schema: of its root (a line the agent writes), or of the
    definition `ref` names ("request", "results/play")."""
    schema = SCHEMA if ref is None else {"$defs": SCHEMA["$defs"], "$ref": "#/$defs/" + ref}
    return jsonschema.Draft202012Validator(schema)


LINE = schema_validator()
REQUEST = schema_validator("request")
RESULTS = {name: schema_validator("results/" + name) for name in SCHEMA["$defs"]["results"]}


def id_key(request_id):
    return json.dumps(request_id, sort_keys=True)


def check_shape(line):
    """Every line the agent writes is a reply with exactly its three keys or an event without
    "id" and "ok"; the ready and state events carry their keys with their types."""
    LINE.validate(line)
    assert isinstance(line, dict), line
    if "ev" not in line:
        assert isinstance(line.get("ok"), bool), line
        assert set(line) == {"id", "ok", "result" if line["ok"] else "error"}, line
        assert line["ok"] or isinstance(line["error"], str), line
        return
    assert "id" not in line and "ok" not in line, line
    if line["ev"] == "ready":
        assert set(line) == {"ev", "status"} and isinstance(line["status"], str), line
    elif line["ev"] == "state":
        assert STATE_KEYS <= set(line) <= STATE_KEYS | {"nowId"}, line
        assert isinstance(line["playing"], bool), line
        assert all(type(line[k]) in (int, float) and math.isfinite(line[k])
                   for k in ("position", "duration")), line
        assert isinstance(line.get("nowId", ""), str), line


def agent_binary():
    path = os.environ.get("SONOVEL_AGENT")
    if not path:
        raise RuntimeError("SONOVEL_AGENT must name the built agent")
    return path


def copy_that_anyone_runs(binary, folder):
    """The agent copied into a folder every user may enter: the build folder of a checkout in a
    private folder (as CI makes it) is closed to another user."""
    os.chmod(folder, 0o755)
    copy = os.path.join(folder, os.path.basename(binary))
    shutil.copy2(binary, copy)
    os.chmod(copy, 0o755)
    return copy


class Agent:
    """One running agent. Lines it writes are collected by a reader thread."""

    def __init__(self, binary=None, env=None, stderr=subprocess.PIPE, args=()):
        self.proc = subprocess.Popen(
            [binary or agent_binary(), *args],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=stderr,
            env=env,
            bufsize=0,
        )
        self.lines = queue.Queue()  # raw lines (bytes, without the line feed)
        self.commands = {}  # id_key(id) -> the commands of the requests sent with it, unanswered
        self.seen = []  # every parsed line read so far, in order
        # Only the reader thread touches the agent's output: a descriptor closed under a blocked
        # read could be reused by the next agent's pipe and have its lines stolen.
        self._stop_reading = threading.Event()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        buffer = b""
        fd = self.proc.stdout.fileno()
        while True:
            if self._stop_reading.is_set():
                self.proc.stdout.close()
                break
            ready, _, _ = select.select([fd], [], [], 0.05)
            if not ready:
                continue
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                break
            buffer += chunk
            *complete, buffer = buffer.split(b"\n")
            for line in complete:
                self.lines.put(line)
        if buffer:
            self.lines.put(buffer)  # a line without its line feed: the test will notice
        self.lines.put(None)

    # Writing -------------------------------------------------------------------------------

    def write(self, data):
        """Writes raw bytes (a text is encoded as UTF-8). Raw lines are often wrong on purpose;
        those that are requests the schema accepts get their replies' results checked."""
        if isinstance(data, str):
            data = data.encode()
        lines = data.split(b"\n")[:-1]
        if len(lines) <= 100:  # not for the bursts, which are read raw
            for line in lines:
                self._note_raw_request(line)
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def _note_raw_request(self, line):
        if len(line) > 1 << 16:
            return
        try:
            request = json.loads(line)
        except (ValueError, RecursionError):
            return
        if isinstance(request, dict) and REQUEST.is_valid(request):
            self.commands.setdefault(id_key(request.get("id")), []).append(request["cmd"])

    def send(self, request, conforming=True):
        """Writes one request object as one line. A conforming request must be one the protocol's
        schema accepts; its reply's result is then checked against its command's. A test that
        sends a wrong request on purpose (coercion, unknown commands) says conforming=False."""
        if conforming:
            REQUEST.validate(request)
            self.commands.setdefault(id_key(request.get("id")), []).append(request["cmd"])
        self.write(json.dumps(request, ensure_ascii=False, separators=(",", ":")) + "\n")

    def close_stdin(self):
        self.proc.stdin.close()

    def close_stdout(self):
        """Closes the host's end of the agent's output, as a host that has gone would."""
        self._stop_reading.set()
        self._reader.join()

    # Reading -------------------------------------------------------------------------------

    def read_raw(self, timeout=DEFAULT_TIMEOUT):
        """The next line as bytes, or None at the end of output. Raises TimeoutError."""
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise TimeoutError("no line from the agent within %.1f s" % timeout) from None
        return line

    def read(self, timeout=DEFAULT_TIMEOUT):
        """The next line parsed, or None at the end of output."""
        raw = self.read_raw(timeout)
        if raw is None:
            return None
        value = json.loads(raw)
        check_shape(value)
        self.check_result(value)
        self.seen.append(value)
        return value

    def check_result(self, line):
        """A reply to a conforming request carries the result of its command."""
        if "ok" not in line:
            return
        pending = self.commands.get(id_key(line["id"]))
        if not pending:
            return
        if not line["ok"]:
            pending.pop(0)
            return
        for i, command in enumerate(pending):
            if RESULTS[command].is_valid(line["result"]):
                del pending[i]
                return
        RESULTS[pending[0]].validate(line["result"])

    def read_until(self, predicate, timeout=DEFAULT_TIMEOUT):
        """Reads lines until one satisfies predicate; returns (that line, the lines before it)."""
        deadline = time.monotonic() + timeout
        skipped = []
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("awaited line did not come; got %r" % skipped[-5:])
            try:
                line = self.read(left)
            except TimeoutError:
                raise TimeoutError("awaited line did not come within %.1f s; got %r"
                                   % (timeout, skipped[-5:])) from None
            if line is None:
                raise EOFError("agent ended; lines were %r" % skipped[-5:])
            if predicate(line):
                return line, skipped
            skipped.append(line)

    def reply(self, request_id, timeout=DEFAULT_TIMEOUT):
        """The reply to request_id; returns (reply, lines before it)."""
        return self.read_until(lambda l: "ok" in l and l.get("id") == request_id, timeout)

    def request(self, request, timeout=DEFAULT_TIMEOUT, conforming=True):
        """Sends request and returns its reply."""
        self.send(request, conforming)
        return self.reply(request.get("id"), timeout)[0]

    def ready(self, timeout=DEFAULT_TIMEOUT):
        line = self.read(timeout)
        assert line is not None and line.get("ev") == "ready", line
        return line

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        return self.proc.wait(timeout=timeout)

    def rest(self, timeout=DEFAULT_TIMEOUT):
        """Every line until the end of output."""
        out = []
        while True:
            line = self.read(timeout)
            if line is None:
                return out
            out.append(line)

    def stderr_text(self):
        return self.proc.stderr.read().decode(errors="replace") if self.proc.stderr else ""

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()
        self._reader.join()  # the agent is gone, so its output has ended
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                if stream:
                    stream.close()
            except OSError:
                pass
        return False
