"""A screening service for the page tests, on 127.0.0.1 while its `with` block lasts: it
speaks the ORVEX wire form (POST /screen, a gzip-compressed 3D NIfTI-1 volume in, the
findings, the organs and their label volume out) and outlines spheres on the grid it was
sent, each given as (label, id, name, (x, y, z, radius)) in patient millimetres. Its
findings score the first organ highest."""

import base64
import gzip
import json
import zlib

import nibabel
import numpy

from loopback_server import LoopbackServer, QuietHandler


def labels_on(image, spheres):
    i, j, k = numpy.meshgrid(*(numpy.arange(n) for n in image.shape), indexing="ij")
    ijk = numpy.stack([i, j, k, numpy.ones_like(i)]).reshape(4, -1)
    lps = (image.affine @ ijk)[:3] * numpy.array([[-1], [-1], [1]])
    out = numpy.zeros(image.shape, dtype=numpy.uint8)
    for label, _, _, (x, y, z, r) in spheres:
        inside = numpy.linalg.norm(lps - numpy.array([[x], [y], [z]]), axis=0) <= r
        out[inside.reshape(image.shape)] = label
    return out


def organ(labels, label, ident, name):
    per_slice = (labels == label).sum(axis=(0, 1))
    ks = numpy.nonzero(per_slice)[0]
    return {"id": ident, "name": name, "label": label, "voxels": float(per_slice.sum()),
            "firstSlice": int(ks[0]), "lastSlice": int(ks[-1]), "largestSlice": int(numpy.argmax(per_slice)),
            "truncated": False}


class OrvexService(LoopbackServer):
    def __init__(self, spheres, findings):
        class Handler(QuietHandler):
            def answer(self, status, body):
                data = json.dumps(body).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                if self.path != "/screen":
                    return self.answer(404, {"error": "Not found."})
                try:
                    inflater = zlib.decompressobj(16 + zlib.MAX_WBITS)
                    image = nibabel.Nifti1Image.from_bytes(inflater.decompress(body) + inflater.flush())
                except Exception as e:
                    return self.answer(400, {"error": "The volume is not valid: %s" % e})
                labels = labels_on(image, spheres)
                volume = nibabel.Nifti1Image(labels, image.affine)
                volume.set_data_dtype(numpy.uint8)
                self.answer(200, {
                    "model": "fake spheres", "seconds": 0.5, "device": "cpu", "findings": findings,
                    "organs": [organ(labels, label, ident, name) for label, ident, name, _ in spheres],
                    "labels": base64.b64encode(gzip.compress(volume.to_bytes())).decode()})

        super().__init__(Handler, "")
