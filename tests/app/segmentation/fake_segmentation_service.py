"""A segmentation service for the tests, on 127.0.0.1: it speaks the service's wire form,
checks the bearer token and the body (a complete gzip stream of a 3D signed 16-bit
NIfTI-1 volume), and answers a sphere as "liver" on the grid it was sent.

  fake_segmentation_service.py PORT_FILE TOKEN CX,CY,CZ RADIUS

The sphere's centre is in patient coordinates (x to the left, y to the back, mm).
POST /control {"delay": seconds} delays later answers, {"past_limit": true} makes them a
complete label file of 1024 x 1024 x 513 voxels, more than a label volume may hold (513
gzip members of 1 MiB of zeros behind the header); GET /calls counts the segment requests
received."""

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
STATE = {"calls": 0, "delay": 0.0, "past_limit": False}
LOCK = threading.Lock()


class Handler(JsonHandler):
    def do_GET(self):
        with LOCK:
            self.reply(200, {"calls": STATE["calls"]})

    def do_POST(self):
        body = self.posted("/segment", STATE, LOCK)
        if body is None:
            return
        with LOCK:
            STATE["calls"] += 1
            delay = STATE["delay"]
        if self.headers.get("Authorization") != "Bearer " + TOKEN:
            return self.reply(401, {"error": "Segmentation token required."})
        if self.headers.get("Content-Type") != "application/gzip":
            return self.reply(400, {"error": "The volume must be gzip."})
        image, error = read_volume(body)
        if error:
            return self.reply(400, {"error": error})
        time.sleep(delay)
        labels = nibabel.Nifti1Image(sphere_labels(image, CENTRE, RADIUS), image.affine)
        labels.set_data_dtype(numpy.uint8)
        with LOCK:
            past_limit = STATE["past_limit"]
        file = past_limit_labels(image.affine) if past_limit else gzip.compress(labels.to_bytes())
        packed = base64.b64encode(file).decode()
        self.reply(200, {"model": "fake sphere", "seconds": delay, "structures": ["liver"],
                         "labels": packed})


serve(Handler, PORT_FILE)
