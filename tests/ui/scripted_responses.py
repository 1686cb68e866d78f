"""A credits gateway on 127.0.0.1 that answers the assistant's model requests
(POST .../responses) with scripted Responses streams: the n-th request gets step n, each
step a stream file of the chat's back-end tests (tests/app/assistant/streams, whose
streams the official SDK's reader accepts) delivered in one of three ways:

- "whole": at once;
- "paced": one event every PACE seconds, to its end;
- "held": one event every PACE seconds but the last (the response's completion), then
  the connection held open with comment lines until the program closes it;
- "silent": no event at all, the connection held open as for "held": a provider that
  never answers.

A step's stream is a file's name, or the events themselves (answer_stream).

It keeps each request's JSON body, and how each held answer ended. Given the address of
a decisions service, it passes the gateway's decisions requests (POST .../decisions) on to
it as they come and keeps their bodies too.
"""

import json
import os
import threading
import time
import urllib.error
import urllib.request
from loopback_server import LoopbackServer, QuietHandler

GATEWAY_PATH = "/api/ai/v1"
PACE = 0.4
# The decisions service is on this computer: no proxy of the environment's in between.
DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))
STREAMS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "assistant", "streams")


def stream_events(name):
    if isinstance(name, list):
        return name
    with open(os.path.join(STREAMS, name), "rb") as f:
        text = f.read()
    return [piece + b"\n\n" for piece in text.split(b"\n\n") if piece.strip()]


def answer_stream(text):
    """responses_answer.sse answering `text` instead, all of it in its first delta."""
    quoted = json.dumps(text)[1:-1].encode()
    swaps = [(b"A chest CT in a soft-tissue window.", quoted), (b'"delta":"A chest CT "', b'"delta":"' + quoted + b'"'),
             (b'"delta":"in a soft-tissue window"', b'"delta":""'), (b'"delta":"."', b'"delta":""')]
    events = []
    for event in stream_events("responses_answer.sse"):
        for old, new in swaps:
            event = event.replace(old, new)
        events.append(event)
    return events


class ScriptedResponses(LoopbackServer):
    def __init__(self, steps, decisions=None):
        self.steps = steps  # (file, delivery) per request; the last for every later one
        self.requests = []
        self.decisions = decisions
        self.decision_requests = []
        self.held_closed = []  # True for each held answer that the program closed
        self.lock = threading.Lock()
        gateway = self

        class Handler(QuietHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                if self.path == GATEWAY_PATH + "/decisions" and gateway.decisions:
                    self.pass_on(body)
                    return
                if self.path != GATEWAY_PATH + "/responses":
                    self.send_error(404)
                    return
                with gateway.lock:
                    gateway.requests.append(json.loads(body))
                    name, delivery = gateway.steps[min(len(gateway.requests), len(gateway.steps)) - 1]
                events = stream_events(name)
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                self.send_header("Connection", "close")
                self.end_headers()
                try:
                    if delivery == "whole":
                        self.wfile.write(b"".join(events))
                        return
                    sent = events[:-1] if delivery == "held" else [] if delivery == "silent" else events
                    for event in sent:
                        self.wfile.write(event)
                        self.wfile.flush()
                        time.sleep(PACE)
                    if delivery == "paced":
                        return
                    for _ in range(600):
                        self.wfile.write(b": waiting\n\n")
                        self.wfile.flush()
                        time.sleep(0.1)
                    closed = False
                except (BrokenPipeError, ConnectionResetError):
                    closed = True
                if delivery == "held":
                    with gateway.lock:
                        gateway.held_closed.append(closed)

            def pass_on(self, body):
                with gateway.lock:
                    gateway.decision_requests.append(json.loads(body))
                ask = urllib.request.Request(gateway.decisions, data=body, method="POST", headers={
                    "Content-Type": self.headers.get("Content-Type", "application/json"),
                    "Authorization": self.headers.get("Authorization", "")})
                try:
                    with DIRECT.open(ask, timeout=60) as answer:
                        status, kind, text = answer.status, answer.headers.get("Content-Type"), answer.read()
                except urllib.error.HTTPError as failed:
                    status, kind, text = failed.code, failed.headers.get("Content-Type"), failed.read()
                self.send_response(status)
                self.send_header("Content-Type", kind or "application/json")
                self.send_header("Content-Length", str(len(text)))
                self.end_headers()
                self.wfile.write(text)

        super().__init__(Handler, GATEWAY_PATH)

    def held_ended(self, count, seconds=60):
        """How each of the first `count` held answers ended, once they have."""
        for _ in range(seconds * 10):
            with self.lock:
                if len(self.held_closed) >= count:
                    return list(self.held_closed)
            time.sleep(0.1)
        raise AssertionError("a held answer is still being sent")
