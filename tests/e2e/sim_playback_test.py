"""Playback through the built agent on the default simulator, in real time: its catalog
(song "N" lasts 120 + N seconds), its account and its player's start latency."""

import time
import unittest

from agent_process import Agent

CONFIRMED_KEYS = {"target", "callMs", "armedNow", "dist", "near", "confirmMs", "startedAtMs",
                  "slope", "lead"}


class Playback(unittest.TestCase):
    def test_authorize_prepare_play_clock_and_transport(self):
        with Agent() as a:
            self.assertEqual(a.ready()["status"], "notDetermined")
            self.assertEqual(a.request({"id": 1, "cmd": "canPlayCatalog"})["result"], False)
            self.assertEqual(a.request({"id": 2, "cmd": "authorize"})["result"], "authorized")
            self.assertEqual(a.request({"id": 3, "cmd": "status"})["result"], "authorized")
            self.assertEqual(a.request({"id": 4, "cmd": "canPlayCatalog"})["result"], True)
            self.assertEqual(a.request({"id": 5, "cmd": "prepare", "ids": ["11", "12", "nope"]})["result"], True)

            a.send({"id": 6, "cmd": "play", "ids": ["11", "12"], "startIndex": 0})
            reply, before = a.reply(6)
            self.assertTrue(reply["ok"])
            self.assertEqual(before[-1]["ev"], "state")  # the forced state event comes first
            self.assertEqual(before[-1]["nowId"], "11")
            self.assertEqual(before[-1]["duration"], 120 + 11)

            clock = a.request({"id": 7, "cmd": "clock"})["result"]
            self.assertEqual(set(clock), {"position", "atMs", "playing", "nowId"})
            self.assertEqual(clock["nowId"], "11")
            self.assertLess(abs(clock["atMs"] - time.time() * 1000), 1000)

            for i, (cmd, now) in enumerate([("next", "12"), ("previous", "11"), ("pause", "11")]):
                a.send({"id": 10 + i, "cmd": cmd})
                reply, before = a.reply(10 + i)
                self.assertTrue(reply["ok"], reply)
                self.assertEqual(before[-1]["ev"], "state")
                self.assertEqual(before[-1]["nowId"], now)
            a.send({"id": 20, "cmd": "seek", "position": 30})
            reply, before = a.reply(20)
            self.assertEqual(before[-1]["position"], 30)
            self.assertFalse(before[-1]["playing"])
            a.close_stdin()
            last = a.rest()[-1]
            self.assertEqual((last["ev"], last["playing"]), ("state", False))
            self.assertEqual(a.wait_exit(), 0)

    def test_arm_then_handoff_lands_on_the_hosts_timeline(self):
        with Agent() as a:
            a.ready()
            self.assertTrue(a.request({"id": "arm", "cmd": "arm", "ids": ["21", "22"], "startIndex": 1})["ok"])
            sampled = time.time() * 1000
            a.send({"id": "go", "cmd": "handoff", "ids": ["21", "22"], "startIndex": 1,
                    "position": 40.0, "sampledAtMs": sampled})
            reply, before = a.reply("go")
            result = reply["result"]
            self.assertEqual(set(result), CONFIRMED_KEYS)
            self.assertFalse(result["armedNow"])
            started = [l for l in before if l.get("ev") == "started"]
            self.assertEqual(len(started), 1)
            # The started event, then the forced state event, then the reply.
            after_started = before[before.index(started[0]) + 1:]
            self.assertEqual([l["ev"] for l in after_started][-1], "state")
            self.assertEqual(after_started[-1]["nowId"], "22")
            self.assertTrue(after_started[-1]["playing"])
            self.assertAlmostEqual(started[0]["target"], result["target"])
            # The measurement tells the truth: the player is where the reported start says.
            clock = a.request({"id": "c", "cmd": "clock"})["result"]
            measured = result["target"] + (clock["atMs"] - result["startedAtMs"]) / 1000
            self.assertLess(abs(clock["position"] - measured), 0.05, (clock, result))

    def test_a_near_handoff_lands_on_the_hosts_timeline(self):
        # The armed song stands at 0; the host's song is 0.3 s in: a near seek, whose learned
        # lead starts close to the player's start latency.
        with Agent() as a:
            a.ready()
            self.assertTrue(a.request({"id": "arm", "cmd": "arm", "ids": ["31"]})["ok"])
            sampled = time.time() * 1000
            result = a.request({"id": "go", "cmd": "handoff", "ids": ["31"], "position": 0.3,
                                "sampledAtMs": sampled})["result"]
            self.assertTrue(result["near"])
            clock = a.request({"id": "c", "cmd": "clock"})["result"]
            expected = 0.3 + (clock["atMs"] - sampled) / 1000
            # Within the simulated start latency's spread, with room for a loaded machine.
            self.assertLess(abs(clock["position"] - expected), 0.1, (clock, expected))

    def test_a_pause_or_stop_does_not_overtake_a_play_waiting_for_the_service(self):
        # The play waits for the catalog and the player; the pause and stop run meanwhile, on
        # nothing, and the play then starts the song.
        with Agent() as a:
            a.ready()
            a.write('{"id":1,"cmd":"play","ids":["11"]}\n{"id":2,"cmd":"pause"}\n'
                    '{"id":3,"cmd":"stop"}\n')
            reply, before = a.reply(1)
            self.assertTrue(reply["ok"])
            replies = [l["id"] for l in before if "ok" in l]
            self.assertEqual(replies, [2, 3])
            self.assertEqual((before[-1]["ev"], before[-1]["playing"]), ("state", True))
            self.assertTrue(a.request({"id": 4, "cmd": "state"})["result"]["playing"])
            # Sent after the play's reply, the pause decides.
            a.request({"id": 5, "cmd": "pause"})
            self.assertFalse(a.request({"id": 6, "cmd": "state"})["result"]["playing"])


if __name__ == "__main__":
    unittest.main()
