"""Transcript tests of the line protocol, through the built agent over pipes.

They hold for every backend: nothing here depends on the catalog, the account or the player's
timing, so they also run against an agent built for another platform (scripts/conformance.sh).
"""

import json
import os
import pathlib
import random
import unittest

from agent_process import Agent

# The JSON parsing corpus, kept in the repository with its licence.
CORPUS = pathlib.Path(__file__).resolve().parent.parent / "data" / "jsontestsuite" / "test_parsing"
UNKNOWN = "知らない命令: "
NO_SONGS = "曲がありません"
STATUS_NAMES = {"notDetermined", "denied", "restricted", "authorized"}


def replies(lines):
    return [l for l in lines if "ev" not in l]


class Startup(unittest.TestCase):
    def test_ready_comes_first_even_when_requests_were_written_before_start_up(self):
        with Agent() as agent:
            for i in range(20):
                agent.send({"id": i, "cmd": "state"})
            first = agent.read()
            self.assertEqual(set(first), {"ev", "status"})
            self.assertEqual(first["ev"], "ready")
            self.assertIn(first["status"], STATUS_NAMES)
            for i in range(20):
                agent.reply(i)

    def test_stdin_closed_at_once_gives_ready_one_state_line_and_exit_0(self):
        with Agent() as agent:
            agent.close_stdin()
            lines = agent.rest()
            self.assertEqual(agent.wait_exit(), 0)
            self.assertEqual([l["ev"] for l in lines], ["ready", "state"])
            self.assertEqual(lines[1], {"ev": "state", "playing": False, "position": 0, "duration": 0})
            self.assertEqual(agent.stderr_text(), "")

    def test_last_line_without_line_feed_is_answered_before_the_final_state_line(self):
        with Agent() as agent:
            agent.ready()
            agent.write('{"id":"last","cmd":"state"}')
            agent.close_stdin()
            lines = agent.rest()
            self.assertEqual(agent.wait_exit(), 0)
            self.assertEqual(replies(lines), [lines[-2]])
            self.assertEqual(lines[-2]["id"], "last")
            self.assertEqual(lines[-1]["ev"], "state")

    def test_host_closing_its_end_of_stdout_does_not_kill_or_hang_the_agent(self):
        with Agent() as agent:
            agent.ready()
            agent.close_stdout()
            for i in range(200):
                agent.send({"id": i, "cmd": "state"})
            agent.close_stdin()
            self.assertEqual(agent.wait_exit(), 0)


class Replies(unittest.TestCase):
    def test_id_is_echoed_unchanged_for_every_json_type(self):
        ids = [7, -3, 0, 7.5, 1e300, -2.5e-300, 18446744073709551615, -9223372036854775808,
               "7", "", "日本語 \u2028 \" \\", None, True, False, [], {}, [1, [2, [3]]],
               {"a": {"b": [None, 1.25, "x"]}}]
        with Agent() as agent:
            agent.ready()
            for i, value in enumerate(ids):
                agent.write(json.dumps({"id": value, "cmd": "state", "n": i}) + "\n")
            got = [agent.read_until(lambda l: "ok" in l)[0] for _ in ids]
        for value, reply in zip(ids, got):
            self.assertEqual(reply["id"], value)
            self.assertIs(type(reply["id"]), type(value))
            self.assertEqual(set(reply), {"id", "ok", "result"})

    def test_request_without_id_is_answered_with_null(self):
        with Agent() as agent:
            agent.ready()
            agent.write('{"cmd":"state"}\n')
            reply, _ = agent.read_until(lambda l: "ok" in l)
            self.assertIn("id", reply)
            self.assertIsNone(reply["id"])

    def test_unknown_command_texts(self):
        cases = [
            ('{"id":1,"cmd":"Status"}', UNKNOWN + "Status"),
            ('{"id":1,"cmd":""}', UNKNOWN),
            ('{"id":1,"cmd":5}', UNKNOWN),
            ('{"id":1,"cmd":null}', UNKNOWN),
            ('{"id":1}', UNKNOWN),
            ('{"id":1,"cmd":"state "}', UNKNOWN + "state "),
        ]
        with Agent() as agent:
            agent.ready()
            for line, error in cases:
                agent.write(line + "\n")
                reply, _ = agent.reply(1)
                self.assertEqual(reply, {"id": 1, "ok": False, "error": error}, line)

    def test_crlf_is_whitespace(self):
        with Agent() as agent:
            status = agent.ready()["status"]
            agent.write(b'{"id":"crlf","cmd":"status"}\r\n')
            self.assertEqual(agent.reply("crlf")[0], {"id": "crlf", "ok": True, "result": status})

    def test_out_of_range_integer_arguments_get_an_error_reply(self):
        with Agent() as agent:
            agent.ready()
            for i, line in enumerate([
                '{"id":%d,"cmd":"readTaste","limit":1e19}',
                '{"id":%d,"cmd":"readTaste","limit":-1e300}',
                '{"id":%d,"cmd":"arm","ids":["1"],"startIndex":9223372036854775808}',
            ]):
                agent.write(line % i + "\n")
                reply, _ = agent.reply(i)
                self.assertFalse(reply["ok"])
                self.assertIn("64", reply["error"])


    def test_an_id_beyond_64_bit_integers_comes_back_as_the_number_it_was_read_as(self):
        # Integers from -2^63 to 2^64-1 are echoed digit for digit; beyond, the id was read as
        # a double and is written back as one.
        with Agent() as agent:
            agent.ready()
            for line, echoed in [('{"id":18446744073709551615,"cmd":"state"}', 18446744073709551615),
                                 ('{"id":18446744073709551616,"cmd":"state"}', 1.8446744073709552e19),
                                 ('{"id":-1e400,"cmd":"state"}', None)]:
                agent.write(line + "\n" + '{"id":"next","cmd":"state"}\n')
                reply, _ = agent.read_until(lambda l: "ok" in l)
                if echoed is None:  # too large even for a double: the line was skipped
                    self.assertEqual(reply["id"], "next")
                    continue
                self.assertEqual((reply["id"], type(reply["id"])), (echoed, type(echoed)), line)
                agent.reply("next")


class Coercion(unittest.TestCase):
    """Arguments are coerced to their defaults, never rejected; these all fail or succeed before
    the music service is asked anything, so every backend answers them the same."""

    CASES = [
        ({"cmd": "play", "ids": "11"}, {"ok": False, "error": NO_SONGS}),
        ({"cmd": "play", "ids": [11, None, "", {"id": "11"}, ["11"]], "startIndex": "0"},
         {"ok": False, "error": NO_SONGS}),
        ({"cmd": "arm"}, {"ok": False, "error": NO_SONGS}),
        ({"cmd": "arm", "ids": ["", ""], "startIndex": True}, {"ok": False, "error": NO_SONGS}),
        ({"cmd": "handoff", "ids": None, "position": "5", "sampledAtMs": "now"},
         {"ok": False, "error": NO_SONGS}),
        ({"cmd": "prepare", "ids": {"0": "11"}}, {"ok": True, "result": True}),
        ({"cmd": "prepare"}, {"ok": True, "result": True}),
        ({"cmd": "nowPlaying", "info": [1, 2]}, {"ok": True, "result": True}),
        ({"cmd": "nowPlaying"}, {"ok": True, "result": True}),
        ({"cmd": "state", "ids": ["ignored"]},
         {"ok": True, "result": {"playing": False, "position": 0, "duration": 0}}),
    ]

    def test_wrongly_typed_arguments_take_their_defaults(self):
        with Agent() as agent:
            agent.ready()
            for n, (request, expected) in enumerate(self.CASES):
                # Wrong on purpose: the schema describes the arguments as they are meant.
                agent.send(dict(request, id=n), conforming=False)
                self.assertEqual(agent.reply(n)[0], dict(expected, id=n), request)


class SkippedLines(unittest.TestCase):
    SKIPPED = [
        b"",
        b"   ",
        b"\r",
        b"[1,2]",
        b'"status"',
        b"5",
        b"null",
        b"true",
        b'{"id":1,"cmd":"state"}{"id":2,"cmd":"state"}',
        b'{"id":1,"cmd":"state"} x',
        b'{"id":1,"cmd":"state"},',
        b'{"id":1,"cmd":"st\x00ate"}',
        b'{"id":1,"cmd":"state"}\x00',
        b'\xef\xbb\xbf{"id":1,"cmd":"state"}',
        b"{",
        b"{'id':1}",
        b'{"id":1,"cmd":"state",}',
        b'{"id":NaN,"cmd":"state"}',
        b'{"id":1e400,"cmd":"state"}',
        b'{"id":' + b"[" * 600 + b"]" * 600 + b',"cmd":"state"}',
        b"[" * 100000,
        b'{"id":"\xff\xfe',
    ]

    def test_each_skipped_line_gets_no_reply_and_the_next_request_is_answered(self):
        with Agent() as agent:
            agent.ready()
            for n, line in enumerate(self.SKIPPED):
                agent.write(line + b"\n" + json.dumps({"id": n, "cmd": "state"}).encode() + b"\n")
            for n, line in enumerate(self.SKIPPED):
                reply, before = agent.read_until(lambda l: "ok" in l)
                self.assertEqual(reply["id"], n, "a reply to a skipped line: %r" % line[:60])
                self.assertEqual(replies(before), [])

    def test_nesting_up_to_the_limit_is_echoed(self):
        deep = "[" * 500 + "]" * 500
        with Agent() as agent:
            agent.ready()
            agent.write('{"id":%s,"cmd":"state"}\n' % deep)
            reply, _ = agent.read_until(lambda l: "ok" in l)
            self.assertEqual(json.dumps(reply["id"], separators=(",", ":")), deep)


class ExactTexts(unittest.TestCase):
    def test_a_command_holding_u0000_comes_back_whole(self):
        with Agent() as agent:
            agent.ready()
            agent.write(b'{"id":1,"cmd":"sta\\u0000te"}\n')
            self.assertEqual(agent.reply(1)[0]["error"], UNKNOWN + "sta\x00te")

    def test_lone_surrogate_escapes_read_as_replacement_characters(self):
        # What JSON.stringify writes for a text cut in the middle of a surrogate pair.
        with Agent() as agent:
            agent.ready()
            agent.write(b'{"id":"a\\ud800","cmd":"x\\udc00\\ud83c\\udfb5"}\n')
            agent.write(b'{"id":2,"cmd":"nowPlaying","info":{"title":"\\udbff"}}\n')
            reply, _ = agent.read_until(lambda l: "ok" in l)
            self.assertEqual(reply["id"], "a\ufffd")
            self.assertEqual(reply["error"], UNKNOWN + "x\ufffd\U0001f3b5")
            self.assertEqual(agent.reply(2)[0], {"id": 2, "ok": True, "result": True})


class InvalidUtf8(unittest.TestCase):
    # Python's own decoder is the oracle: one U+FFFD per maximal invalid subsequence.
    PIECES = [b"\x80", b"\xbf", b"\xc0\xaf", b"\xc2", b"\xe0\x80\xaf", b"\xe0\xa0", b"\xed\xa0\x80",
              b"\xed\x9f\xbf", b"\xef\xbf\xbd", b"\xf0\x90\x80", b"\xf0\x9f\x98\x80", b"\xf4\x90\x80\x80",
              b"\xf5", b"\xff", b"\xfe", b"\xf8\x88\x80\x80\x80", b"a", b"\xc3\xa9", b"\xe3\x81\x82"]

    def test_invalid_bytes_in_texts_become_replacement_characters_as_python_decodes_them(self):
        rng = random.Random(7)
        texts = [p for p in self.PIECES]
        texts += [b"".join(rng.choice(self.PIECES) for _ in range(rng.randint(2, 6)))
                  for _ in range(300)]
        with Agent() as agent:
            agent.ready()
            for n, raw in enumerate(texts):
                agent.write(b'{"id":"' + raw + b'","cmd":"x' + raw + b'","n":%d}\n' % n)
            for raw in texts:
                reply, _ = agent.read_until(lambda l: "ok" in l)
                expected = raw.decode("utf-8", "replace")
                self.assertEqual(reply["id"], expected, raw)
                self.assertEqual(reply["error"], UNKNOWN + "x" + expected, raw)


class ParsingCorpus(unittest.TestCase):
    """Every corpus file as one request line: an object gets exactly one reply, anything else none."""

    def test_corpus(self):
        files = sorted(CORPUS.iterdir())
        self.assertGreater(len(files), 300, "the corpus in tests/data is incomplete")
        expected = {}
        with Agent() as agent:
            agent.ready()
            for n, path in enumerate(files):
                data = path.read_bytes().replace(b"\n", b" ")
                expected[path.name] = self.expectation(path.name, data)
                agent.write(data + b"\n" + json.dumps({"id": "marker-%d" % n, "cmd": "state"}).encode() + b"\n")
            for n, path in enumerate(files):
                marker, before = agent.read_until(lambda l: "ok" in l and str(l.get("id")).startswith("marker-"))
                self.assertEqual(marker["id"], "marker-%d" % n, path.name)
                got = len(replies(before))
                want = expected[path.name]
                if want is None:
                    self.assertLessEqual(got, 1, path.name)
                else:
                    self.assertEqual(got, want, path.name)

    @staticmethod
    def expectation(name, data):
        """1 or 0 replies for y_/n_ files; None (at most one) for implementation-defined ones."""
        if name.startswith("n_"):
            return 0
        if name.startswith("i_"):
            return None
        return 1 if isinstance(json.loads(data.decode("utf-8")), dict) else 0


if __name__ == "__main__":
    unittest.main()
