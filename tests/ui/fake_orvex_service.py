"""A screening service for the tests, on 127.0.0.1: it speaks the ORVEX wire form
(POST /screen, a gzip-compressed 3D NIfTI-1 volume in, the findings, the organs and
their label volume out) and outlines two spheres on the grid it was sent: the spleen
(label 1) and the liver (label 2), both in patient coordinates (mm).

  fake_orvex_service.py PORT_FILE SPLEEN_CX,CY,CZ,R LIVER_CX,CY,CZ,R

Its findings score the spleen highest."""

import base64
import gzip
import json
import os
import sys
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import nibabel
import numpy

PORT_FILE = sys.argv[1]
SPHERES = [(1, "spleen", "Spleen", [float(v) for v in sys.argv[2].split(",")]),
           (2, "liver", "Liver", [float(v) for v in sys.argv[3].split(",")])]
FINDINGS = [("spleen_splenomegaly", "spleen", "Spleen", "Splenomegaly", 0.91),
            ("liver_steatosis", "liver", "Liver", "Hepatic steatosis", 0.62),
            ("liver_lesion", "liver", "Liver", "Liver lesion", 0.18)]


def labels_on(image):
    i, j, k = numpy.meshgrid(*(numpy.arange(n) for n in image.shape), indexing="ij")
    ijk = numpy.stack([i, j, k, numpy.ones_like(i)]).reshape(4, -1)
    lps = (image.affine @ ijk)[:3] * numpy.array([[-1], [-1], [1]])
    out = numpy.zeros(image.shape, dtype=numpy.uint8)
    for label, _, _, (x, y, z, r) in SPHERES:
        inside = numpy.linalg.norm(lps - numpy.array([[x], [y], [z]]), axis=0) <= r
        out[inside.reshape(image.shape)] = label
    return out


def organ(labels, label, ident, name):
    per_slice = (labels == label).sum(axis=(0, 1))
    ks = numpy.nonzero(per_slice)[0]
    return {"id": ident, "name": name, "label": label, "voxels": float(per_slice.sum()),
            "firstSlice": int(ks[0]), "lastSlice": int(ks[-1]), "largestSlice": int(numpy.argmax(per_slice)),
            "truncated": False}


class Handler(BaseHTTPRequestHandler):
    def reply(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if self.path != "/screen":
            return self.reply(404, {"error": "Not found."})
        try:
            inflater = zlib.decompressobj(16 + zlib.MAX_WBITS)
            image = nibabel.Nifti1Image.from_bytes(inflater.decompress(body) + inflater.flush())
        except Exception as e:
            return self.reply(400, {"error": "The volume is not valid: %s" % e})
        labels = labels_on(image)
        volume = nibabel.Nifti1Image(labels, image.affine)
        volume.set_data_dtype(numpy.uint8)
        self.reply(200, {
            "model": "fake spheres", "seconds": 0.5, "device": "cpu",
            "findings": [{"id": i, "organ": o, "organName": n, "finding": f, "score": s} for i, o, n, f, s in FINDINGS],
            "organs": [organ(labels, label, ident, name) for label, ident, name, _ in SPHERES],
            "labels": base64.b64encode(gzip.compress(volume.to_bytes())).decode()})

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(PORT_FILE + ".part", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(PORT_FILE + ".part", PORT_FILE)
server.serve_forever()
