"""Line-protocol cases that lean on the simulator: its account starts with the user not yet
asked, and its authorization prompt takes a while to answer."""

import unittest

from agent_process import Agent


class SimulatedAccount(unittest.TestCase):
    def test_a_fresh_agent_is_not_determined_even_when_requests_came_before_start_up(self):
        with Agent() as agent:
            agent.send({"id": "before", "cmd": "status"})
            self.assertEqual(agent.read(), {"ev": "ready", "status": "notDetermined"})
            self.assertEqual(agent.reply("before")[0], {"id": "before", "ok": True, "result": "notDetermined"})

    def test_a_slow_request_does_not_hold_up_later_ones(self):
        with Agent() as agent:
            agent.ready()
            agent.write('{"id":"slow","cmd":"authorize"}\n{"id":"fast","cmd":"state"}\n')
            first, _ = agent.read_until(lambda l: "ok" in l)
            self.assertEqual(first["id"], "fast")
            agent.reply("slow")


if __name__ == "__main__":
    unittest.main()
