"""A segmentation service for the tests, on 127.0.0.1: it speaks the service's wire form,
checks the bearer token and the body (a complete gzip stream of a 3D signed 16-bit
NIfTI-1 volume), and answers a sphere as "liver" on the grid it was sent.

  fake_segmentation_service.py PORT_FILE TOKEN CX,CY,CZ RADIUS

The sphere's centre is in patient coordinates (x to the left, y to the back, mm).
POST /control {"delay": seconds} delays later answers; GET /calls counts the segment
requests received."""

import base64
import gzip
import json
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import nibabel
import numpy

PORT_FILE, TOKEN, CENTRE, RADIUS = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
CENTRE = numpy.array([float(v) for v in CENTRE.split(",")])
STATE = {"calls": 0, "delay": 0.0}
LOCK = threading.Lock()


def sphere_labels(image):
    shape = image.shape
    i, j, k = numpy.meshgrid(*(numpy.arange(n) for n in shape), indexing="ij")
    ijk = numpy.stack([i, j, k, numpy.ones_like(i)]).reshape(4, -1)
    ras = (image.affine @ ijk)[:3]
    lps = ras * numpy.array([[-1], [-1], [1]])
    inside = numpy.linalg.norm(lps - CENTRE[:, None], axis=0) <= RADIUS
    return inside.reshape(shape).astype(numpy.uint8)


def gunzip_whole(body):
    inflater = zlib.decompressobj(16 + zlib.MAX_WBITS)
    out = inflater.decompress(body) + inflater.flush()
    if not inflater.eof:
        raise ValueError("the gzip stream has no end")
    return out


class Handler(BaseHTTPRequestHandler):
    def reply(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        with LOCK:
            self.reply(200, {"calls": STATE["calls"]})

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if url.path == "/control":
            with LOCK:
                STATE.update(json.loads(body))
            return self.reply(200, {})
        if url.path != "/segment":
            return self.reply(404, {"error": "Not found."})
        with LOCK:
            STATE["calls"] += 1
            delay = STATE["delay"]
        if self.headers.get("Authorization") != "Bearer " + TOKEN:
            return self.reply(401, {"error": "Segmentation token required."})
        if self.headers.get("Content-Type") != "application/gzip":
            return self.reply(400, {"error": "The volume must be gzip."})
        try:
            image = nibabel.Nifti1Image.from_bytes(gunzip_whole(body))
        except Exception as e:
            return self.reply(400, {"error": "The volume is not valid: %s" % e})
        if len(image.shape) != 3 or image.get_data_dtype() != numpy.int16:
            return self.reply(400, {"error": "The volume is not a 3D int16 volume."})
        time.sleep(delay)
        labels = nibabel.Nifti1Image(sphere_labels(image), image.affine)
        labels.set_data_dtype(numpy.uint8)
        packed = base64.b64encode(gzip.compress(labels.to_bytes())).decode()
        self.reply(200, {"model": "fake sphere", "seconds": delay, "structures": ["liver"],
                         "labels": packed})

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(PORT_FILE + ".part", "w") as f:
    f.write(str(server.server_address[1]))
import os  # noqa: E402

os.rename(PORT_FILE + ".part", PORT_FILE)
server.serve_forever()
