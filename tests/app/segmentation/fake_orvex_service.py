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
import sys
import threading
import time

import nibabel
import numpy

from fake_service_common import JsonHandler, read_volume, serve, sphere_labels

PORT_FILE, TOKEN, CENTRE, RADIUS = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
CENTRE = numpy.array([float(v) for v in CENTRE.split(",")])
STATE = {"calls": 0, "delay": 0.0, "score": 0.8, "organs": 1, "label": 1, "labels_chars": 0,
         "largest_slice": None, "authorization": None}
LOCK = threading.Lock()


class Handler(JsonHandler):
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
        image, error = read_volume(body)
        if error:
            return self.reply(400, {"error": error})
        values = numpy.asarray(image.dataobj)
        if values.min() < -300 or values.max() > 400:
            return self.reply(400, {"error": "The volume is not clamped to -300..400."})
        time.sleep(s["delay"])
        mask = sphere_labels(image, CENTRE, RADIUS)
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


serve(Handler, PORT_FILE)
