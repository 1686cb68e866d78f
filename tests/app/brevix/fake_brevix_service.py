"""An X-ray anatomy service for the tests, on 127.0.0.1: it speaks the Brevix wire form,
checks the bearer token (when one is given) and the body (262,144 bytes of
little-endian floats in 0..1), and answers the maps that the test asked for.

  fake_brevix_service.py PORT_FILE [TOKEN]

POST /control with a JSON object sets what later answers are:
  "shapes": [[channel, x0, y0, x1, y1, byte], ...]  filled boxes on the 256 grid
  "mode": "maps" (default), "error" (status and error text), "bad_shape" (maps one byte
          short), "cut" (a reply that ends before its declared length), "huge" (17 MiB
          of JSON white space before the answer)
  "status", "error": for mode "error"; "delay": seconds before answering
GET /calls answers how many segment requests came and the last one's headers."""

import base64
import gzip
import json
import os
import sys
import threading
import time

import numpy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "segmentation"))
from fake_service_common import JsonHandler, serve  # noqa: E402

PORT_FILE = sys.argv[1]
TOKEN = sys.argv[2] if len(sys.argv) > 2 else ""
STATE = {"calls": 0, "shapes": [], "mode": "maps", "status": 500, "error": None, "delay": 0.0,
         "headers": {}, "bodyMin": None, "bodyMax": None}
LOCK = threading.Lock()


def make_maps(shapes, size=61 * 256 * 256):
    maps = numpy.zeros((61, 256, 256), numpy.uint8)
    for channel, x0, y0, x1, y1, value in shapes:
        maps[channel, y0:y1, x0:x1] = value
    return maps.tobytes()[:size]


class Handler(JsonHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        with LOCK:
            self.reply(200, {k: STATE[k] for k in ("calls", "headers", "bodyMin", "bodyMax")})

    def do_POST(self):
        body = self.posted("/segment", STATE, LOCK)
        if body is None:
            return
        with LOCK:
            STATE["calls"] += 1
            STATE["headers"] = {k: self.headers.get(k) for k in ("Content-Type", "Authorization")}
            state = dict(STATE)
        if TOKEN and self.headers.get("Authorization") != "Bearer " + TOKEN:
            return self.reply(401, {"error": "Brevix token required."})
        if self.headers.get("Content-Type") != "application/octet-stream" or len(body) != 262144:
            return self.reply(400, {"error": "Expected 256 x 256 float32."})
        values = numpy.frombuffer(body, "<f4")
        with LOCK:
            STATE["bodyMin"], STATE["bodyMax"] = float(values.min()), float(values.max())
        time.sleep(state["delay"])
        mode = state["mode"]
        if mode == "error":
            error = state["error"]
            return self.reply(state["status"], {"error": error} if error is not None else {})
        size = 61 * 256 * 256 - (1 if mode == "bad_shape" else 0)
        packed = base64.b64encode(gzip.compress(make_maps(state["shapes"], size))).decode()
        data = json.dumps({"probabilities": packed.rstrip("="), "model": "fake-brevix",
                           "seconds": 2}).encode()
        if mode == "huge":
            padding = b" " * (17 << 20)
            self.send(200, padding + data)
            return
        if mode == "cut":
            self.send(200, data[: len(data) // 2], length=len(data))
            self.close_connection = True
            return
        self.send(200, data)


serve(Handler, PORT_FILE)
