"""An ORVEX screening service for the tests, on 127.0.0.1: it speaks the service's wire
form, checks the bearer token (none expected when TOKEN is "-") and the body (a complete
gzip stream of a 3D signed 16-bit NIfTI-1 volume clamped to -300..400), and answers one
organ, a sphere labelled 1 on the grid it was sent, with two findings.

  fake_orvex_service.py PORT_FILE TOKEN CX,CY,CZ RADIUS

POST /control {"delay": s, "score": x, "organs": n, "label": v, "labels_chars": n,
"largest_slice": k} changes later answers (n copies of the organ, its label value, a
labels text of n letters, its largest slice); GET /calls counts the screenings received
and tells the last request's Authorization header."""

import base64
import gzip
import json
import os
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import nibabel
import numpy

PORT_FILE, TOKEN, CENTRE, RADIUS = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
CENTRE = numpy.array([float(v) for v in CENTRE.split(",")])
STATE = {"calls": 0, "delay": 0.0, "score": 0.8, "organs": 1, "label": 1, "labels_chars": 0,
         "largest_slice": None, "authorization": None}
LOCK = threading.Lock()


def sphere_labels(image):
    shape = image.shape
    i, j, k = numpy.meshgrid(*(numpy.arange(n) for n in shape), indexing="ij")
    ijk = numpy.stack([i, j, k, numpy.ones_like(i)]).reshape(4, -1)
    lps = (image.affine @ ijk)[:3] * numpy.array([[-1], [-1], [1]])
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
            self.reply(200, {"calls": STATE["calls"], "authorization": STATE["authorization"]})

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if self.path == "/control":
            with LOCK:
                STATE.update(json.loads(body))
            return self.reply(200, {})
        if self.path != "/screen":
            return self.reply(404, {"error": "Not found."})
        with LOCK:
            STATE["calls"] += 1
            STATE["authorization"] = self.headers.get("Authorization")
            s = dict(STATE)
        expected = None if TOKEN == "-" else "Bearer " + TOKEN
        if self.headers.get("Authorization") != expected:
            return self.reply(401, {"error": "ORVEX token required."})
        if self.headers.get("Content-Type") != "application/gzip":
            return self.reply(400, {"error": "The volume must be gzip."})
        try:
            image = nibabel.Nifti1Image.from_bytes(gunzip_whole(body))
            values = numpy.asarray(image.dataobj)
        except Exception as e:
            return self.reply(400, {"error": "The volume is not valid: %s" % e})
        if len(image.shape) != 3 or image.get_data_dtype() != numpy.int16:
            return self.reply(400, {"error": "The volume is not a 3D int16 volume."})
        if values.min() < -300 or values.max() > 400:
            return self.reply(400, {"error": "The volume is not clamped to -300..400."})
        time.sleep(s["delay"])
        mask = sphere_labels(image)
        per_slice = mask.sum(axis=(0, 1))
        slices = numpy.nonzero(per_slice)[0]
        labels = nibabel.Nifti1Image(mask, image.affine)
        labels.set_data_dtype(numpy.uint8)
        packed = base64.b64encode(gzip.compress(labels.to_bytes())).decode()
        if s["labels_chars"]:
            packed = "A" * s["labels_chars"]
        largest = int(per_slice.argmax()) if s["largest_slice"] is None else s["largest_slice"]
        organ = {"id": "liver", "name": "Liver", "label": s["label"], "voxels": int(mask.sum()),
                 "firstSlice": int(slices[0]), "lastSlice": int(slices[-1]),
                 "largestSlice": largest, "truncated": False}
        findings = [
            {"id": "liver_lesion", "organ": "liver", "organName": "Liver",
             "finding": "Liver lesion", "score": s["score"]},
            # The positional form of a record.
            ["liver_steatosis", "liver", "Liver", "Fatty liver", 0.25],
        ]
        self.reply(200, {"model": "fake orvex", "seconds": 1.5, "device": "cpu",
                         "findings": findings, "organs": [organ] * s["organs"],
                         "labels": packed})

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(PORT_FILE + ".part", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(PORT_FILE + ".part", PORT_FILE)
server.serve_forever()
