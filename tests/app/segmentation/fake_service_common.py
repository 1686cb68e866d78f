"""What the fake segmentation, screening and X-ray anatomy services share: reading the
posted volume, the sphere they answer, labels past the limit, JSON replies, the control requests and the server
that tells the test its port."""

import gzip
import json
import os
import struct
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import nibabel
import numpy


def sphere_labels(image, centre, radius):
    """1 on the voxels of `image`'s grid within `radius` mm of `centre` (patient
    coordinates: x to the left, y to the back), 0 elsewhere."""
    shape = image.shape
    i, j, k = numpy.meshgrid(*(numpy.arange(n) for n in shape), indexing="ij")
    ijk = numpy.stack([i, j, k, numpy.ones_like(i)]).reshape(4, -1)
    lps = (image.affine @ ijk)[:3] * numpy.array([[-1], [-1], [1]])
    inside = numpy.linalg.norm(lps - centre[:, None], axis=0) <= radius
    return inside.reshape(shape).astype(numpy.uint8)


def past_limit_labels(affine):
    """A complete label file of 1024 x 1024 x 513 voxels, more than a label volume may
    hold: its header, then 513 gzip members of 1 MiB of zeros."""
    header = bytearray(nibabel.Nifti1Image(numpy.zeros((1, 1, 1), numpy.uint8), affine).to_bytes())
    struct.pack_into("<hhh", header, 42, 1024, 1024, 513)
    return gzip.compress(bytes(header[:352])) + gzip.compress(bytes(1 << 20)) * 513


def gunzip_whole(body):
    """Every gzip member of `body`, each read to its end."""
    parts = []
    while True:
        inflater = zlib.decompressobj(16 + zlib.MAX_WBITS)
        parts.append(inflater.decompress(body) + inflater.flush())
        if not inflater.eof:
            raise ValueError("the gzip stream has no end")
        body = inflater.unused_data
        if not body:
            return b"".join(parts)


def read_volume(body):
    """The posted 3D int16 NIfTI-1 image, or the error text of a 400 reply."""
    try:
        image = nibabel.Nifti1Image.from_bytes(gunzip_whole(body))
    except Exception as e:
        return None, "The volume is not valid: %s" % e
    if len(image.shape) != 3 or image.get_data_dtype() != numpy.int16:
        return None, "The volume is not a 3D int16 volume."
    return image, None


class JsonHandler(BaseHTTPRequestHandler):
    def send(self, status, data, length=None, content_type="application/json"):
        """Answers `data`, declaring `length` bytes when given (more than are sent, to
        cut a reply short)."""
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data) if length is None else length))
        self.end_headers()
        self.wfile.write(data)

    def reply(self, status, body):
        self.send(status, json.dumps(body).encode())

    def posted(self, path, state, lock):
        """The body of a POST to `path`, or None once it is answered here: a POST to
        /control updates `state` (under `lock`) with its JSON object, another path is not
        found."""
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        target = urllib.parse.urlsplit(self.path).path
        if target == "/control":
            with lock:
                state.update(json.loads(body))
            self.reply(200, {})
            return None
        if target != path:
            self.reply(404, {"error": "Not found."})
            return None
        return body

    def log_message(self, *args):
        pass


def serve(handler, port_file):
    """Serves on 127.0.0.1 at a free port, written to `port_file` once listening."""
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    with open(port_file + ".part", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".part", port_file)
    server.serve_forever()
