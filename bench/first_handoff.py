"""The first far hand-off on a freshly started agent: how far from the host's timeline it lands,
for a few request sequences a host sends before it. Prints figures; nothing passes or fails.

    SONOVEL_AGENT=build/e2e/sonovel-agent-sim python3 bench/first_handoff.py [runs]

The offset is the agent's position from "clock" after the hand-off minus where the host's song
stands at that instant (positive: ahead of the host).
"""

import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from agent_process import Agent  # noqa: E402

SEQUENCES = [
    ("arm, handoff", [{"cmd": "arm", "ids": ["21", "22"]}]),
    ("handoff alone", []),
    ("authorize, canPlayCatalog, arm, handoff",
     [{"cmd": "authorize"}, {"cmd": "canPlayCatalog"}, {"cmd": "arm", "ids": ["21", "22"]}]),
]


def first_handoff(before):
    with Agent() as agent:
        agent.ready()
        for i, request in enumerate(before):
            agent.request(dict(request, id=i))
        sampled = time.time() * 1000
        result = agent.request({"id": "go", "cmd": "handoff", "ids": ["21", "22"],
                                "position": 40.0, "sampledAtMs": sampled})["result"]
        clock = agent.request({"id": "c", "cmd": "clock"})["result"]
        host = 40.0 + (clock["atMs"] - sampled) / 1000
        return (clock["position"] - host) * 1000, result


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    print("| before the hand-off | offset from the host's timeline, ms (%d runs) | measured lead, ms |"
          % runs)
    print("|---|---|---|")
    for name, before in SEQUENCES:
        offsets, leads = [], []
        for _ in range(runs):
            offset, result = first_handoff(before)
            offsets.append(offset)
            leads.append(result.get("lead", float("nan")) * 1000)
        print("| %s | %s | %s |" % (name, " ".join("%+.1f" % o for o in offsets),
                                    " ".join("%.1f" % l for l in leads)))


if __name__ == "__main__":
    main()
