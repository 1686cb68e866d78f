"""An ORVEX screening service for the tests, on 127.0.0.1: it speaks the service's wire
form, checks the bearer token (none expected when TOKEN is "-") and the body (a complete
gzip stream of a 3D signed 16-bit NIfTI-1 volume clamped to -300..400), and answers one
organ, a sphere labelled 1 on the grid it was sent, with two findings.

  fake_orvex_service.py PORT_FILE TOKEN CX,CY,CZ RADIUS

POST /control {"delay": s, "score": x, "organs": n, "label": v, "labels_chars": n,
"largest_slice": k, "past_limit": true} changes later answers (n copies of the organ, its
label value, a labels text of n letters, its largest slice, labels of more voxels than a
label volume may hold); {"spheres": [[label, id, name, [x, y, z,
r]], ...], "findings": [...]} answers those organs, each a sphere in patient mm, and
those findings instead; GET /calls counts the screenings received and tells the last
request's Authorization header."""

import base64
import gzip
import sys
import threading
import time

import nibabel
import numpy

from fake_service_common import JsonHandler, past_limit_labels, read_volume, serve, sphere_labels

PORT_FILE, TOKEN, CENTRE, RADIUS = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
CENTRE = numpy.array([float(v) for v in CENTRE.split(",")])
STATE = {"calls": 0, "delay": 0.0, "score": 0.8, "organs": 1, "label": 1, "labels_chars": 0,
         "largest_slice": None, "authorization": None, "spheres": None, "findings": None,
         "past_limit": False}
LOCK = threading.Lock()


def organ(mask, label, ident, name, largest_slice):
    """The organ of `label` in `mask`: its voxels and slices; `largest_slice` in place of
    its own when given."""
    per_slice = (mask == label).sum(axis=(0, 1))
    slices = numpy.nonzero(per_slice)[0]
    largest = int(per_slice.argmax()) if largest_slice is None else largest_slice
    return {"id": ident, "name": name, "label": label, "voxels": int(per_slice.sum()),
            "firstSlice": int(slices[0]), "lastSlice": int(slices[-1]), "largestSlice": largest,
            "truncated": False}


class Handler(JsonHandler):
    def do_GET(self):
        with LOCK:
            self.reply(200, {"calls": STATE["calls"], "authorization": STATE["authorization"]})

    def do_POST(self):
        body = self.posted("/screen", STATE, LOCK)
        if body is None:
            return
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
        spheres = s["spheres"] or [[1, "liver", "Liver", [*CENTRE, RADIUS]]]
        mask = numpy.zeros(image.shape, dtype=numpy.uint8)
        for label, _, _, (x, y, z, r) in spheres:
            mask[sphere_labels(image, numpy.array([x, y, z]), r) == 1] = label
        labels = nibabel.Nifti1Image(mask, image.affine)
        labels.set_data_dtype(numpy.uint8)
        packed = base64.b64encode(gzip.compress(labels.to_bytes())).decode()
        if s["labels_chars"]:
            packed = "A" * s["labels_chars"]
        if s["past_limit"]:
            packed = base64.b64encode(past_limit_labels(image.affine)).decode()
        organs = [organ(mask, label, ident, name, s["largest_slice"]) for label, ident, name, _ in spheres]
        if s["spheres"] is None:
            # The one organ, under the label asked for (which may be out of range).
            organs = [dict(organs[0], label=s["label"])] * s["organs"]
        findings = s["findings"] or [
            {"id": "liver_lesion", "organ": "liver", "organName": "Liver",
             "finding": "Liver lesion", "score": s["score"]},
            # The positional form of a record.
            ["liver_steatosis", "liver", "Liver", "Fatty liver", 0.25],
        ]
        self.reply(200, {"model": "fake orvex", "seconds": 1.5, "device": "cpu",
                         "findings": findings, "organs": organs, "labels": packed})


serve(Handler, PORT_FILE)
