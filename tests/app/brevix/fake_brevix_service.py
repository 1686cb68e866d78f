"""An X-ray anatomy service for the tests, on 127.0.0.1: it speaks the Brevix wire form,
checks the bearer token (when one is given) and the body (262,144 bytes of
little-endian floats in 0..1), and answers the maps that the test asked for.

  fake_brevix_service.py PORT_FILE [TOKEN]

POST /control with a JSON object sets what later answers are:
  "shapes": [[channel, x0, y0, x1, y1, byte], ...]  filled boxes on the 256 grid
  "mode": "maps" (default), "error" (status and error text), "bad_shape" (maps one byte
          short), "cut" (a reply that ends before its declared length), "huge" (64 MiB
          of JSON white space before the answer, written 1 MiB at a time), "redirect"
          (302 to /elsewhere, with an empty body)
  "status", "error": for mode "error"; "delay": seconds before answering; "delays": a
          list of seconds, each taken by one request in turn before "delay" applies
GET /calls answers how many segment requests came, the last one's headers and range of
values, every path asked for but /control and /calls, how many requests the client abandoned
while the answer was delayed, and of the last huge reply whether its writing broke off
(null until it ended) and how many bytes went out before."""

import base64
import gzip
import json
import os
import select
import socket
import sys
import threading
import time
import urllib.parse

import numpy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "segmentation"))
from fake_service_common import JsonHandler, serve  # noqa: E402

PORT_FILE = sys.argv[1]
TOKEN = sys.argv[2] if len(sys.argv) > 2 else ""
STATE = {"calls": 0, "shapes": [], "mode": "maps", "status": 500, "error": None, "delay": 0.0,
         "delays": [], "headers": {}, "bodyMin": None, "bodyMax": None, "paths": [], "abandoned": 0,
         "hugeBroken": None, "hugeWritten": 0}
REPORTED = ("calls", "headers", "bodyMin", "bodyMax", "paths", "abandoned", "hugeBroken", "hugeWritten")
HUGE_PADDING = 64 << 20
LOCK = threading.Lock()


def make_maps(shapes, size=61 * 256 * 256):
    maps = numpy.zeros((61, 256, 256), numpy.uint8)
    for channel, x0, y0, x1, y1, value in shapes:
        maps[channel, y0:y1, x0:x1] = value
    return maps.tobytes()[:size]


class Handler(JsonHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        target = urllib.parse.urlsplit(self.path).path
        with LOCK:
            if target != "/calls":
                STATE["paths"].append(target)
                return self.reply(404, {"error": "Not found."})
            self.reply(200, {k: STATE[k] for k in REPORTED})

    def hung_up_within(self, seconds):
        """Waits up to `seconds`; true as soon as the client closes its connection."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return False
            readable, _, _ = select.select([self.connection], [], [], min(left, 0.05))
            if readable and self.connection.recv(1, socket.MSG_PEEK) == b"":
                return True

    def send_huge(self, data):
        """The answer after HUGE_PADDING bytes of white space, noting whether the client
        stopped reading before the end."""
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(HUGE_PADDING + len(data)))
        self.end_headers()
        chunk, written, broken = b" " * (1 << 20), 0, False
        try:
            for _ in range(HUGE_PADDING // len(chunk)):
                self.wfile.write(chunk)
                written += len(chunk)
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            broken = True
            self.close_connection = True
        with LOCK:
            STATE["hugeBroken"], STATE["hugeWritten"] = broken, written

    def do_POST(self):
        target = urllib.parse.urlsplit(self.path).path
        if target != "/control":
            with LOCK:
                STATE["paths"].append(target)
        body = self.posted("/segment", STATE, LOCK)
        if body is None:
            return
        with LOCK:
            STATE["calls"] += 1
            STATE["headers"] = {k: self.headers.get(k) for k in ("Content-Type", "Authorization")}
            delay = STATE["delays"].pop(0) if STATE["delays"] else STATE["delay"]
            if STATE["mode"] == "huge":
                STATE["hugeBroken"] = None
            state = dict(STATE)
        if TOKEN and self.headers.get("Authorization") != "Bearer " + TOKEN:
            return self.reply(401, {"error": "Brevix token required."})
        if self.headers.get("Content-Type") != "application/octet-stream" or len(body) != 262144:
            return self.reply(400, {"error": "Expected 256 x 256 float32."})
        values = numpy.frombuffer(body, "<f4")
        with LOCK:
            STATE["bodyMin"], STATE["bodyMax"] = float(values.min()), float(values.max())
        if self.hung_up_within(delay):
            with LOCK:
                STATE["abandoned"] += 1
            self.close_connection = True
            return
        mode = state["mode"]
        if mode == "redirect":
            self.send_response(302)
            self.send_header("Location", "/elsewhere")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if mode == "error":
            error = state["error"]
            return self.reply(state["status"], {"error": error} if error is not None else {})
        size = 61 * 256 * 256 - (1 if mode == "bad_shape" else 0)
        packed = base64.b64encode(gzip.compress(make_maps(state["shapes"], size))).decode()
        data = json.dumps({"probabilities": packed.rstrip("="), "model": "fake-brevix",
                           "seconds": 2}).encode()
        if mode == "huge":
            return self.send_huge(data)
        if mode == "cut":
            self.send(200, data[: len(data) // 2], length=len(data))
            self.close_connection = True
            return
        self.send(200, data)


serve(Handler, PORT_FILE)
