"""A credits gateway on 127.0.0.1 for the page's report drafting: it answers the model
requests (POST .../responses) in the Responses wire form: those whose dictation holds
`quick_mark` at once, the others slowly, a few bytes at a time for about a minute,
noting how much of each slow answer went out before the program closed its connection.
Its account answer (GET .../key) counts the model requests it has received in
`credits.remaining`, so that the page, which cannot reach this server itself, learns
through the program that its request is being answered.
"""

import json
import threading
import time
from loopback_server import LoopbackServer, QuietHandler

GATEWAY_PATH = "/api/ai/v1"
PIECE_BYTES, PIECE_SECONDS = 4, 0.1


def completed_reply(text):
    return json.dumps({"id": "resp_test", "status": "completed", "output": [
        {"type": "message", "role": "assistant", "content": [{"type": "output_text", "text": text}]}]})


class SlowGateway(LoopbackServer):
    def __init__(self, slow_text, quick_text, quick_mark):
        self.slow_body = completed_reply(slow_text).encode()
        self.quick_body = completed_reply(quick_text).encode()
        self.quick_mark = quick_mark
        self.requests = []  # (path, Authorization, JSON body) of each model request
        self.slow_sent = []  # of each slow answer that ended, the bytes sent before it did
        self.slow_started = 0
        self.lock = threading.Lock()
        gateway = self

        class Handler(QuietHandler):
            def answer(self, status, body, dribble=False):
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if not dribble:
                    self.wfile.write(body)
                    return
                sent = 0
                try:
                    while sent < len(body):
                        self.wfile.write(body[sent:sent + PIECE_BYTES])
                        sent += PIECE_BYTES
                        time.sleep(PIECE_SECONDS)
                    self.wfile.flush()
                except (BrokenPipeError, ConnectionResetError):
                    pass
                with gateway.lock:
                    gateway.slow_sent.append(min(sent, len(body)))

            def do_GET(self):
                if self.path == GATEWAY_PATH + "/key":
                    with gateway.lock:
                        held = len(gateway.requests)
                    self.answer(200, json.dumps({"kind": "credits", "credits": {"remaining": held}}).encode())
                elif self.path == GATEWAY_PATH + "/plan":
                    self.answer(200, b'{"name":"Test","available":true}')
                else:
                    self.answer(404, b"{}")

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                if self.path != GATEWAY_PATH + "/responses":
                    return self.answer(404, b"{}")
                request = json.loads(body)
                slow = gateway.quick_mark not in request["input"][0]["content"]
                with gateway.lock:
                    gateway.requests.append((self.path, self.headers.get("Authorization"), request))
                    gateway.slow_started += slow
                self.answer(200, gateway.slow_body if slow else gateway.quick_body, dribble=slow)

        super().__init__(Handler, GATEWAY_PATH)

    def slow_answers_ended(self, seconds=90):
        """The bytes sent of each slow answer, once every one started has ended."""
        for _ in range(seconds * 10):
            with self.lock:
                if len(self.slow_sent) == self.slow_started:
                    return list(self.slow_sent)
            time.sleep(0.1)
        raise AssertionError("a slow answer is still being sent")
