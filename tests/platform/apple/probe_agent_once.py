"""Starts an agent once, as a host would, and checks the least a start must give: a ready line
naming an authorization status, a reply to "state", and at the end of input a last state line of
a stopped player and exit status 0. The macOS workflow runs it on the MusicKit agent (with no
Apple ID on the runner, nothing plays); the tests run it on sonovel-agent-apple.
Usage: probe_agent_once.py AGENT"""
import json
import subprocess
import sys

STATUSES = {"notDetermined", "denied", "restricted", "authorized"}


def main(agent):
    process = subprocess.Popen([agent], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    ready = json.loads(process.stdout.readline())
    print("ready:", ready)
    assert ready.get("ev") == "ready" and ready.get("status") in STATUSES, ready
    process.stdin.write(json.dumps({"id": 1, "cmd": "state"}) + "\n")
    process.stdin.flush()
    while True:
        line = json.loads(process.stdout.readline())
        if line.get("id") == 1:
            break
    print("state:", line)
    assert line["ok"] and isinstance(line["result"]["playing"], bool), line
    process.stdin.close()
    rest = [json.loads(text) for text in process.stdout.read().splitlines()]
    print("at the end:", rest[-1] if rest else None)
    assert rest and rest[-1].get("ev") == "state" and rest[-1]["playing"] is False, rest
    assert process.wait(timeout=10) == 0
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
