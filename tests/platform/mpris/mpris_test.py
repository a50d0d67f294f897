"""The agent's MPRIS player on a private session bus, driven with playerctl and busctl.

Each test class starts its own dbus-daemon (no service directories, so nothing is activated) and
a loopback HTTP server for artwork; every agent and tool of the test talks to that bus only. The
agent loads libsystemd and joins the bus only when it shows its first entry.
"""

import http.server
import os
import pathlib
import queue
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "e2e"))
from agent_process import Agent  # noqa: E402

TIMEOUT = 10.0
PATH = "/org/mpris/MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>{listen}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    {extra}
  </policy>
</busconfig>
"""


def maps_libsystemd(pid):
    with open("/proc/%d/maps" % pid) as maps:
        return "libsystemd.so" in maps.read()


def on_bus(env, pid):
    """Whether the process with this pid has a connection to the bus."""
    out = subprocess.run(["busctl", "--user", "list", "--no-legend"], env=env,
                         capture_output=True, text=True, timeout=TIMEOUT).stdout
    return any(line.split()[1:2] == [str(pid)] for line in out.splitlines())


class Bus:
    """A private dbus-daemon with no service directories, so nothing is ever activated. With
    fixed_address it listens on one socket path, so that it can be killed and started again at the
    same address, as a session bus that is restarted."""

    def __init__(self, extra_policy="", fixed_address=False):
        self.dir = tempfile.TemporaryDirectory()
        listen = ("unix:path=%s/bus" if fixed_address else "unix:dir=%s") % self.dir.name
        self.config = pathlib.Path(self.dir.name) / "bus.conf"
        self.config.write_text(BUS_CONFIG.format(listen=listen, extra=extra_policy))
        self.start()
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)

    def start(self):
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--config-file=%s" % self.config, "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        # Printed once it listens, with the daemon's guid.
        self.printed = self.daemon.stdout.readline().strip()
        self.address = self.printed.split(",guid=")[0]
        assert self.address.startswith("unix:"), self.address

    def crash(self):
        """Kills the daemon at once (SIGKILL): every connection to it breaks."""
        self.daemon.kill()
        self.daemon.wait()
        self.daemon.stdout.close()

    def close(self):
        if self.daemon.poll() is None:
            self.daemon.terminate()
        self.daemon.wait()
        self.daemon.stdout.close()
        self.dir.cleanup()


def png(width=3, height=2):
    """A small valid RGB PNG."""

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\x00" + b"\x80\x40\x20" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class ArtworkServer:
    """Serves a PNG at every path on loopback; counts the requests for each path and keeps the
    Authorization header of the last."""

    def __init__(self):
        body = png()
        counts = self.counts = {}
        authorizations = self.authorizations = {}

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                counts[self.path] = counts.get(self.path, 0) + 1
                authorizations[self.path] = self.headers.get("Authorization")
                self.send_response(200)
                self.send_header("Content-Type", "image/png")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.server.server_address[1], path)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Lines:
    """Lines of a running tool's output, read with time-outs."""

    def __init__(self, proc):
        self.proc = proc
        self.queue = queue.Queue()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.proc.stdout:
            self.queue.put(line.rstrip("\n"))

    def close(self):
        self.proc.kill()
        self.proc.wait()
        self.thread.join(TIMEOUT)
        self.proc.stdout.close()

    def until(self, wanted, timeout=TIMEOUT):
        """Reads lines until one equals wanted, or satisfies it when it is a predicate."""
        matches = wanted if callable(wanted) else (lambda line: line == wanted)
        deadline = time.monotonic() + timeout
        seen = []
        while True:
            left = deadline - time.monotonic()
            try:
                line = self.queue.get(timeout=max(left, 0.01))
            except queue.Empty:
                raise TimeoutError("%r did not come; got %r" % (wanted, seen[-5:])) from None
            if matches(line):
                return line
            seen.append(line)


class BusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bus = Bus()
        cls.env = cls.bus.env
        cls.art = ArtworkServer()

    @classmethod
    def tearDownClass(cls):
        cls.art.close()
        cls.bus.close()

    def setUp(self):
        self.agent = Agent(env=self.env)
        self.addCleanup(self.agent.__exit__)
        self.agent.ready()
        self.name = "sonovel.instance%d" % self.agent.proc.pid
        self.bus_name = "org.mpris.MediaPlayer2." + self.name
        self.ids = iter(range(1000, 100000))
        self.listed = False

    # Tools -------------------------------------------------------------------------------

    def run_tool(self, *args):
        return subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=TIMEOUT)

    def playerctl(self, *args):
        return self.run_tool("playerctl", "-p", self.name, *args)

    def metadata(self, key):
        return self.playerctl("metadata", key).stdout.strip()

    def prop(self, name):
        out = self.run_tool("busctl", "--user", "get-property", self.bus_name, PATH, PLAYER, name)
        return out.stdout.strip()

    def call(self, method, signature="", *args):
        return self.run_tool("busctl", "--user", "call", self.bus_name, PATH, PLAYER, method,
                             signature, *map(str, args))

    def follow(self, *args):
        lines = Lines(subprocess.Popen(["playerctl", "-p", self.name, "--follow", *args],
                                       env=self.env, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, text=True))
        self.addCleanup(lines.close)
        return lines

    def wait_for(self, predicate, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while not predicate():
            if time.monotonic() > deadline:
                self.fail("condition not met within %.0f s" % timeout)
            time.sleep(0.02)

    # Agent -------------------------------------------------------------------------------

    def is_listed(self):
        return self.name in self.run_tool("playerctl", "-l").stdout.split()

    def now_playing(self, info):
        reply = self.agent.request({"id": next(self.ids), "cmd": "nowPlaying", "info": info})
        self.assertEqual(reply["result"], True)
        # The first entry puts the player on the bus, a moment after the reply.
        if not self.listed and isinstance(info.get("title"), str):
            self.wait_for(self.is_listed)
            self.listed = True

    def remote_lines_of(self, action):
        """The remote events written because of action: a method call answers only after its
        handler wrote, so they all come before the reply to a request sent afterwards."""
        action()
        request_id = next(self.ids)
        self.agent.send({"id": request_id, "cmd": "status"})
        _, before = self.agent.reply(request_id)
        return [line for line in before if line.get("ev") == "remote"]

    def song(self, **extra):
        info = {"title": "Song", "artist": "Band", "duration": 215, "position": 12,
                "playing": True}
        info.update(extra)
        return info


class Entry(BusTest):
    def test_off_the_bus_until_the_first_entry(self):
        # Requests, and clearing an entry that was never shown, touch neither libsystemd nor the
        # bus.
        self.agent.request({"id": next(self.ids), "cmd": "state"})
        self.now_playing({})
        self.assertFalse(maps_libsystemd(self.agent.proc.pid))
        self.assertFalse(on_bus(self.env, self.agent.proc.pid))
        self.assertFalse(self.is_listed())

        self.now_playing(self.song())
        self.assertTrue(maps_libsystemd(self.agent.proc.pid))
        self.assertEqual(self.prop("PlaybackStatus"), 's "Playing"')
        self.assertEqual(self.prop("CanControl"), "b true")
        # Cleared, the player stays on the bus with no entry and no handlers.
        self.now_playing({})
        self.wait_for(lambda: self.prop("PlaybackStatus") == 's "Stopped"')
        self.assertEqual(self.prop("CanControl"), "b false")
        self.assertEqual(self.remote_lines_of(lambda: self.playerctl("play-pause")), [])
        self.assertTrue(self.is_listed())

    def test_metadata_status_and_artwork(self):
        follower = self.follow("metadata", "--format", "{{status}}|{{title}}|{{mpris:artUrl}}")
        url = self.art.url("/a.png")
        self.now_playing(self.song(artwork=url))
        follower.until("Playing|Song|" + url)
        self.assertEqual(self.metadata("xesam:title"), "Song")
        self.assertEqual(self.metadata("xesam:artist"), "Band")
        self.assertEqual(self.metadata("mpris:length"), "215000000")
        self.assertEqual(self.metadata("mpris:artUrl"), url)
        self.assertTrue(self.metadata("mpris:trackid").startswith("'/org/sonovel/track/"))
        self.assertEqual(self.prop("Rate"), "d 1")
        for name in ("CanPlay", "CanPause", "CanGoNext", "CanGoPrevious", "CanSeek", "CanControl"):
            self.assertEqual(self.prop(name), "b true", name)
        position = int(self.prop("Position").split()[1])
        self.assertGreaterEqual(position, 12_000_000)
        self.assertLess(position, 12_000_000 + TIMEOUT * 1_000_000)

        # The same address again: no second download, the artwork is there at once.
        self.now_playing(self.song(artwork=url, playing=False, position=30))
        follower.until("Paused|Song|" + url)
        self.assertEqual(self.metadata("mpris:artUrl"), url)
        self.assertEqual(self.prop("Position"), "x 30000000")
        self.assertEqual(self.art.counts.get("/a.png"), 1)

    def test_signals_carry_the_values_and_a_jump_is_a_seek(self):
        monitor = Lines(subprocess.Popen(
            ["gdbus", "monitor", "--session", "--dest", self.bus_name, "--object-path", PATH],
            env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True))
        self.addCleanup(monitor.close)
        url = self.art.url("/b.png")

        def changed(*parts):
            return lambda line: "PropertiesChanged" in line and all(p in line for p in parts)

        # The monitor subscribes some time after it starts: show entries until it sees one.
        for attempt in range(50):
            self.now_playing({"title": "warm-up %d" % attempt})
            try:
                monitor.until(changed("'warm-up %d'" % attempt), timeout=0.2)
                break
            except TimeoutError:
                pass
        else:
            self.fail("the monitor saw no entry")

        self.now_playing(self.song(artwork=url))
        monitor.until(changed("'xesam:title': <'Song'>", "'PlaybackStatus': <'Playing'>"))
        # The artwork comes later, in the whole Metadata again.
        monitor.until(changed("'xesam:title': <'Song'>", "'mpris:artUrl': <'%s'>" % url))
        self.now_playing(self.song(artwork=url, position=100))
        seeked = monitor.until(lambda line: "Seeked" in line)
        position = int(seeked.split("int64 ")[1].split(",")[0])
        self.assertGreaterEqual(position, 100_000_000)
        self.assertLess(position, 100_000_000 + TIMEOUT * 1_000_000)
        self.now_playing({})
        monitor.until(changed("NoTrack", "'PlaybackStatus': <'Stopped'>", "'CanPlay': <false>",
                              "'CanControl': <false>"))

    def test_noncharacters_reach_the_bus_as_replacement_characters(self):
        # Valid UTF-8 and valid JSON, but sd-bus refuses them in a string, and with them the
        # whole Metadata.
        self.now_playing(self.song(title="a\ufffeb\uffff", artist="\ufdd0x\U0010ffff"))
        out = self.run_tool("busctl", "--user", "get-property", self.bus_name, PATH, PLAYER,
                            "Metadata")
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(self.metadata("xesam:title"), "a\ufffdb\ufffd")
        self.assertEqual(self.metadata("xesam:artist"), "\ufffdx\ufffd")
        every = self.run_tool("busctl", "--user", "call", self.bus_name, PATH,
                              "org.freedesktop.DBus.Properties", "GetAll", "s", PLAYER)
        self.assertEqual(every.returncode, 0, every.stderr)

    def test_the_artwork_address_reaches_the_bus_without_credentials(self):
        follower = self.follow("metadata", "--format", "{{mpris:artUrl}}")
        url = self.art.url("/private.png")
        self.now_playing(self.song(artwork=url.replace("http://", "http://user:secret@")))
        follower.until(url)
        self.assertEqual(self.metadata("mpris:artUrl"), url)
        metadata = self.prop("Metadata")
        self.assertNotIn("secret", metadata)
        self.assertNotIn("user", metadata)
        # The download still used them.
        self.assertEqual(self.art.authorizations.get("/private.png"), "Basic dXNlcjpzZWNyZXQ=")

    def test_a_new_title_is_a_new_track_and_a_clear_stops(self):
        follower = self.follow("metadata", "--format", "{{status}}|{{title}}|{{artist}}")
        self.now_playing(self.song())
        follower.until("Playing|Song|Band")
        first = self.metadata("mpris:trackid")
        self.now_playing(self.song(title="Other", artist=""))
        follower.until("Playing|Other|")
        self.assertNotEqual(self.metadata("mpris:trackid"), first)
        self.now_playing({})
        self.wait_for(lambda: self.prop("PlaybackStatus") == 's "Stopped"')
        self.assertEqual(self.prop("CanControl"), "b false")


class Commands(BusTest):
    def test_each_press_writes_exactly_one_matching_line(self):
        self.now_playing(self.song())
        self.now_playing(self.song(position=13))  # a second entry registers nothing more
        cases = [
            (("play-pause",), {"ev": "remote", "cmd": "toggle"}),
            (("play",), {"ev": "remote", "cmd": "play"}),
            (("pause",), {"ev": "remote", "cmd": "pause"}),
            (("next",), {"ev": "remote", "cmd": "next"}),
            (("previous",), {"ev": "remote", "cmd": "previous"}),
            (("position", "93.5"), {"ev": "remote", "cmd": "seek", "position": 93.5}),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                self.assertEqual(self.remote_lines_of(lambda: self.playerctl(*args)), [line])

    def test_presses_that_write_nothing(self):
        self.now_playing(self.song())
        track = self.metadata("mpris:trackid").strip("'")
        self.assertTrue(track.startswith("/org/sonovel/track/"), track)
        cases = [
            ("stop", lambda: self.playerctl("stop")),
            ("relative seek", lambda: self.playerctl("position", "5+")),
            ("open uri", lambda: self.call("OpenUri", "s", "http://127.0.0.1/")),
            ("stale track", lambda: self.call("SetPosition", "ox", "/org/sonovel/track/999999",
                                              1_000_000)),
            ("negative position", lambda: self.call("SetPosition", "ox", track, -1)),
            ("past the end", lambda: self.call("SetPosition", "ox", track, 215_000_001)),
        ]
        for name, action in cases:
            with self.subTest(name):
                self.assertEqual(self.remote_lines_of(action), [])
        self.assertEqual(self.remote_lines_of(lambda: self.call("SetPosition", "ox", track,
                                                                215_000_000)),
                         [{"ev": "remote", "cmd": "seek", "position": 215.0}])

    def test_cleared_then_shown_again(self):
        self.now_playing(self.song())
        self.now_playing({})
        for args in (("play-pause",), ("play",), ("next",), ("position", "10")):
            with self.subTest(args=args):
                self.assertEqual(self.remote_lines_of(lambda: self.playerctl(*args)), [])
        self.now_playing(self.song())
        self.now_playing(self.song())
        self.assertEqual(self.remote_lines_of(lambda: self.playerctl("play-pause")),
                         [{"ev": "remote", "cmd": "toggle"}])


    def test_presses_during_a_burst_of_requests(self):
        # Remote events and replies share the output: every line stays whole, every request is
        # answered once, and every press is reported once.
        self.now_playing(self.song())
        count, presses = 5000, 20
        payload = "".join('{"id":"b%d","cmd":"state"}\n' % i for i in range(count))
        writer = threading.Thread(target=self.agent.write, args=(payload,))
        writer.start()
        for _ in range(presses):
            self.playerctl("play-pause")
        writer.join()
        answered, remote = set(), 0
        while len(answered) < count:
            line = self.agent.read()  # raises on a line that is not whole JSON
            if line.get("ev") == "remote":
                remote += 1
            elif "ok" in line:
                self.assertNotIn(line["id"], answered)
                answered.add(line["id"])
        remote += len(self.remote_lines_of(lambda: None))
        self.assertEqual(remote, presses)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class AHostThatStopsReading(unittest.TestCase):
    """While the host reads none of the agent's lines, the agent's main thread still serves the
    player on the bus, and what it writes meanwhile waits for the host, none of it lost."""

    @classmethod
    def setUpClass(cls):
        cls.bus = Bus()
        cls.env = cls.bus.env

    @classmethod
    def tearDownClass(cls):
        cls.bus.close()

    def run_tool(self, *args, timeout=TIMEOUT):
        return subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=timeout)

    def test_the_player_answers_and_its_keys_are_kept_while_the_host_does_not_read(self):
        proc = subprocess.Popen([os.environ["SONOVEL_AGENT"]], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env)
        writer = None
        try:
            name = "sonovel.instance%d" % proc.pid
            self.assertIn(b'"ready"', proc.stdout.readline())
            proc.stdin.write(b'{"id":"np","cmd":"nowPlaying","info":{"title":"Song",'
                             b'"duration":200,"position":1,"playing":true}}\n')
            proc.stdin.flush()
            while b'"id":"np"' not in proc.stdout.readline():
                pass
            deadline = time.monotonic() + TIMEOUT
            while name not in self.run_tool("playerctl", "-l").stdout.split():
                self.assertLess(time.monotonic(), deadline, "the player never came on the bus")
                time.sleep(0.05)
            # The host stops reading and writes on: 300,000 requests, 23 MB of replies.
            count = 300_000
            payload = b"".join(b'{"id":%d,"cmd":"state"}\n' % i for i in range(count))
            writer = threading.Thread(target=lambda: (proc.stdin.write(payload),
                                                      proc.stdin.flush()))
            writer.start()
            time.sleep(1.5)
            self.assertTrue(writer.is_alive())  # the agent stopped reading: its output waits
            began = time.monotonic()
            status = self.run_tool("busctl", "--user", "get-property",
                                   "org.mpris.MediaPlayer2." + name, PATH, PLAYER,
                                   "PlaybackStatus", timeout=30)
            self.assertEqual(status.returncode, 0, status.stderr)
            self.assertIn("Playing", status.stdout)
            self.assertLess(time.monotonic() - began, 5)
            self.assertEqual(self.run_tool("playerctl", "-p", name, "next").returncode, 0)
            # The host reads again: every reply, and the media key pressed meanwhile.
            replies = 0
            remote = []
            while replies < count:
                line = proc.stdout.readline()
                self.assertTrue(line, "the agent ended")
                if b'"ok":' in line:
                    replies += 1
                elif b'"remote"' in line:
                    remote.append(line)
            writer.join(TIMEOUT)
            self.assertEqual(len(remote), 1, remote)
            self.assertIn(b'"next"', remote[0])
        finally:
            proc.kill()
            proc.wait()
            if writer:
                writer.join(TIMEOUT)
            proc.stdin.close()
            proc.stdout.close()


class BusRestart(unittest.TestCase):
    """The session bus killed and started again at the same address while the agent runs."""

    def setUp(self):
        self.bus = Bus(fixed_address=True)
        self.addCleanup(self.bus.close)
        self.env = self.bus.env
        self.agent = Agent(env=self.agent_env())
        self.addCleanup(self.agent.__exit__)
        self.agent.ready()
        self.name = "sonovel.instance%d" % self.agent.proc.pid
        self.bus_name = "org.mpris.MediaPlayer2." + self.name
        self.ids = iter(range(1, 100000))

    def agent_env(self):
        """The agent's environment; the tools use self.env."""
        return self.env

    def tool(self, *args):
        return subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=TIMEOUT)

    def listed(self):
        return self.name in self.tool("playerctl", "-l").stdout.split()

    def wait_listed(self, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while not self.listed():
            self.assertLess(time.monotonic(), deadline, "the player did not come back to the bus")
            time.sleep(0.01)
        return time.monotonic()

    def timed_request(self, request):
        """The reply and how long it took, in seconds."""
        request = dict(request, id=next(self.ids))
        sent = time.monotonic()
        self.agent.send(request)
        reply, before = self.agent.reply(request["id"])
        return reply, time.monotonic() - sent, before

    def press(self, *args):
        """The remote events a playerctl press wrote (before the reply to a request after it)."""
        self.tool("playerctl", "-p", self.name, *args)
        _, _, before = self.timed_request({"cmd": "status"})
        return [line for line in before if line.get("ev") == "remote"]

    def prop(self, name):
        return self.tool("busctl", "--user", "get-property", self.bus_name, PATH, PLAYER,
                         name).stdout.strip()

    def test_the_player_comes_back_with_the_entry_and_the_media_keys(self):
        song = {"title": "Song", "artist": "Band", "duration": 215, "position": 12,
                "playing": True}
        reply, _, _ = self.timed_request({"cmd": "nowPlaying", "info": song})
        self.assertEqual(reply["result"], True)
        self.wait_listed()
        self.assertEqual(self.press("play-pause"), [{"ev": "remote", "cmd": "toggle"}])

        for outage in range(2):
            with self.subTest(outage=outage):
                self.bus.crash()
                rss_before = rss_kib(self.agent.proc.pid)
                # While the bus is away every request is answered at once, the entry changes in
                # memory, and nothing is written about it.
                slowest, lines = 0.0, []
                away_until = time.monotonic() + 2.0
                title = "Away %d" % outage
                while time.monotonic() < away_until:
                    for request in ({"cmd": "nowPlaying", "info": dict(song, title=title)},
                                    {"cmd": "state"}):
                        reply, took, before = self.timed_request(request)
                        self.assertTrue(reply["ok"], reply)
                        slowest = max(slowest, took)
                        lines += before
                    time.sleep(0.05)
                self.assertLess(slowest, 0.5)
                self.assertEqual([l for l in lines if l.get("ev") == "remote"], [])
                rss_away = rss_kib(self.agent.proc.pid)

                self.bus.start()
                back = time.monotonic()
                returned = self.wait_listed()
                print("\nbus back to the player on it: %.0f ms; slowest request while away "
                      "%.1f ms; RSS %d -> %d KiB while away" % ((returned - back) * 1000,
                                                               slowest * 1000, rss_before,
                                                               rss_away))
                # The entry as it is now, its commands, and the media keys reach the host again.
                self.assertEqual(self.tool("playerctl", "-p", self.name, "metadata",
                                           "xesam:title").stdout.strip(), title)
                self.assertEqual(self.prop("PlaybackStatus"), 's "Playing"')
                for name in ("CanPlay", "CanPause", "CanGoNext", "CanGoPrevious", "CanSeek",
                             "CanControl"):
                    self.assertEqual(self.prop(name), "b true", name)
                self.assertEqual(self.press("play-pause"), [{"ev": "remote", "cmd": "toggle"}])
                self.assertEqual(self.press("next"), [{"ev": "remote", "cmd": "next"}])


class BusRestartFromAnAddressWithItsGuid(BusRestart):
    """As BusRestart, with the agent given the session bus address as dbus-daemon prints it,
    guid and all: the restarted daemon has another guid, and the agent joins it all the same."""

    def agent_env(self):
        return dict(self.env, DBUS_SESSION_BUS_ADDRESS=self.bus.printed)


class WithoutBus(unittest.TestCase):
    """Without a usable bus the agent keeps the entry in memory and writes nothing about it."""

    def run_agent(self, env, middle=lambda agent: None):
        with Agent(env=env) as agent:
            agent.ready()
            reply = agent.request({"id": 1, "cmd": "nowPlaying", "info": {"title": "Song"}})
            self.assertEqual(reply, {"id": 1, "ok": True, "result": True})
            middle(agent)
            reply = agent.request({"id": 2, "cmd": "nowPlaying", "info": {"title": "Other"}})
            self.assertEqual(reply, {"id": 2, "ok": True, "result": True})
            agent.close_stdin()
            lines = agent.rest()
            self.assertEqual(agent.wait_exit(), 0)
            self.assertEqual(agent.stderr_text(), "")
            self.assertEqual([l for l in lines if l.get("ev") == "remote"], [])

    def test_no_session_bus(self):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/sonovel-bus")
        env.pop("XDG_RUNTIME_DIR", None)
        self.run_agent(env)

    def test_the_bus_refuses_the_name(self):
        bus = Bus('<deny own_prefix="org.mpris.MediaPlayer2"/>')
        self.addCleanup(bus.close)

        def refused(agent):
            # The first entry made the agent load libsystemd and connect; refused, it leaves the
            # bus altogether.
            deadline = time.monotonic() + TIMEOUT
            while not maps_libsystemd(agent.proc.pid):
                self.assertLess(time.monotonic(), deadline, "the agent never loaded libsystemd")
                time.sleep(0.02)
            while on_bus(bus.env, agent.proc.pid):
                self.assertLess(time.monotonic(), deadline, "the agent stayed on the bus")
                time.sleep(0.02)

        self.run_agent(bus.env, refused)

    def test_the_bus_goes_away(self):
        bus = Bus()
        self.addCleanup(bus.close)

        def stop_bus(agent):
            deadline = time.monotonic() + TIMEOUT
            while True:
                players = subprocess.run(["playerctl", "-l"], env=bus.env, capture_output=True,
                                         text=True, timeout=TIMEOUT).stdout.split()
                if "sonovel.instance%d" % agent.proc.pid in players:
                    break
                self.assertLess(time.monotonic(), deadline, "the player never came")
                time.sleep(0.02)
            bus.daemon.terminate()
            bus.daemon.wait()

        self.run_agent(bus.env, stop_bus)


if __name__ == "__main__":
    unittest.main()
