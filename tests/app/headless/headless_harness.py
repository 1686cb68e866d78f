"""The headless program as a child process: JSON lines in and out, the events it sends
kept in order, and scheme responses checked for the headers every response carries."""

import base64
import json
import os
import subprocess

HEADERS = {"Access-Control-Allow-Origin": "*", "Cache-Control": "no-store"}


class Harness:
    def __init__(self, program, data_dir, **extra_env):
        env = dict(os.environ, LUMIVANE_DATA_DIR=data_dir, LUMIVANE_SECRETS="file", **extra_env)
        self.child = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, env=env, text=True)
        self.events = []
        self.taken = set()
        self.next_id = 0

    def send(self, line):
        self.child.stdin.write(json.dumps(line) + "\n")
        self.child.stdin.flush()

    def wait_for(self, kind, ident):
        while True:
            raw = self.child.stdout.readline()
            assert raw, "the program ended early: " + self.child.stderr.read()
            line = json.loads(raw)
            if line["type"] == "event":
                self.events.append(line)
            elif line["type"] == kind and line.get("id") == ident:
                return line
            elif line["type"] == "error":
                raise AssertionError(line["message"])

    def wait_for_event(self, name, matches=lambda payload: True):
        """The first event of that name whose payload matches and that no earlier call
        answered; waits for it when it has not come yet."""
        while True:
            for i, event in enumerate(self.events):
                if i not in self.taken and event["name"] == name and matches(event["payload"]):
                    self.taken.add(i)
                    return event["payload"]
            raw = self.child.stdout.readline()
            assert raw, "the program ended early: " + self.child.stderr.read()
            line = json.loads(raw)
            assert line["type"] == "event", line
            self.events.append(line)

    def call(self, cmd, args=None):
        self.next_id += 1
        line = {"id": self.next_id, "cmd": cmd}
        if args is not None:
            line["args"] = args
        self.send(line)
        return self.wait_for("reply", self.next_id)

    def ok(self, cmd, args=None):
        reply = self.call(cmd, args)
        assert reply["ok"], (cmd, reply)
        return reply["value"]

    def get(self, uri):
        self.next_id += 1
        self.send({"id": self.next_id, "uri": uri})
        response = self.wait_for("response", self.next_id)
        response["bytes"] = base64.b64decode(response.get("body", ""), validate=True)
        assert len(response["bytes"]) == response["bodyLength"]
        for name, value in HEADERS.items():
            assert response["headers"][name] == value, response["headers"]
        assert len(response["headers"]) == 3
        return response

    def finish(self):
        self.child.stdin.close()
        code = self.child.wait(timeout=120)
        stderr = self.child.stderr.read()
        return code, stderr
