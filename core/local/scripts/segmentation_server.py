"""Lumivane's local segmentation server: TotalSegmentator behind a small HTTP server.

It speaks the contract of the remote segmentation service: GET /health describes the
model, POST /segment?structures=a,b[&task=...] takes a NIfTI-1 volume (gzipped or not)
and answers the label volume of the requested structures as base64 of a gzipped NIfTI-1
file. Every request must carry the bearer token of SEGMENTATION_TOKEN. The same file
serves as a stand-alone server and as the handler of a serverless function.
"""

import argparse
import base64
import gzip
import hmac
import json
import os
import sys
import threading
import time
import traceback
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# Set before TotalSegmentator and its libraries are imported: they read these at import.
os.environ.setdefault("TOTALSEG_HOME_DIR", "/tmp/totalsegmentator")
os.environ.setdefault("MPLCONFIGDIR", "/tmp")
os.environ.setdefault("NUMBA_CACHE_DIR", "/tmp")
if not os.access(os.path.expanduser("~"), os.W_OK):
    os.environ["HOME"] = "/tmp"

MAX_BODY = 64 * 1024 * 1024
MAX_VOLUME = 4 * MAX_BODY
MAX_VOXELS = 80_000_000
KNOWN_TASKS = ("total", "vertebrae_mr")

TOKEN = os.environ.get("SEGMENTATION_TOKEN", "")
FAST = os.environ.get("TOTALSEG_FAST", "1") != "0"
ENABLED = [t for t in os.environ.get("SEGMENTATION_TASKS", "total").split(",") if t in KNOWN_TASKS]
DEVICE = os.environ.get("TOTALSEG_DEVICE", "")


class BadRequest(Exception):
    """A request the caller must change; its text goes back with status 400."""


def shortest(number):
    return "%g" % number


class Engine:
    """TotalSegmentator loaded once, run in this process, one segmentation at a time."""

    def __init__(self):
        self.run_lock = threading.Lock()
        self.load_lock = threading.Lock()
        self.loaded = False
        self.version = "unknown"
        self.device = DEVICE
        self.tasks = {}

    def load(self):
        with self.load_lock:
            if self.loaded:
                return
            try:
                from totalsegmentator.config import setup_nnunet

                setup_nnunet()
            except ImportError:
                pass
            run_nnunet_inline()
            from totalsegmentator.map_to_binary import class_map
            from totalsegmentator.python_api import totalsegmentator

            self.run = totalsegmentator
            self.version = package_version()
            switch_usage_statistics_off()
            if not self.device:
                self.device = "gpu" if cuda_available() else "cpu"
            self.tasks = {}
            for name in ENABLED:
                fast = FAST if name == "total" else False
                spacing = (3.0 if fast else 1.5) if name == "total" else 1.5
                model = "TotalSegmentator %s %s%s (%s mm)" % (
                    self.version, name, " fast" if fast else "", shortest(spacing))
                classes = {}
                for number, structure in class_map[name].items():
                    classes[structure] = int(number)
                self.tasks[name] = {"model": model, "spacing": spacing, "fast": fast,
                                    "classes": classes}
            self.loaded = True

    def describe(self, name):
        task = self.tasks[name]
        return {"model": task["model"], "spacing": task["spacing"],
                "structures": sorted(task["classes"])}

    def segment(self, body, structures, task_name):
        started = time.monotonic()
        self.load()
        if task_name not in self.tasks:
            raise BadRequest("Task %s is not enabled on this service." % task_name)
        task = self.tasks[task_name]
        unknown = [s for s in structures if s not in task["classes"]]
        if not structures or unknown:
            raise BadRequest("Unknown structures: " + (", ".join(unknown) or "none given"))
        volume = gunzip_capped(body) if body[:2] == b"\x1f\x8b" else body
        if len(volume) > MAX_VOLUME:
            raise BadRequest("The volume is too large.")
        import nibabel
        import numpy

        try:
            image = nibabel.Nifti1Image.from_bytes(volume)
        except Exception:
            raise BadRequest("The volume is not a NIfTI-1 image.")
        shape = tuple(int(d) for d in image.shape)
        voxels = 1
        for d in shape:
            voxels *= d
        if len(shape) != 3 or min(shape) < 2 or voxels > MAX_VOXELS:
            raise BadRequest("Unsupported volume shape (%s)." % ", ".join(str(d) for d in shape))
        with self.run_lock:
            result = self.run(image, None, ml=True, fast=task["fast"], device=self.device,
                              quiet=True, nr_thr_resamp=1, nr_thr_saving=1, task=task_name)
        found = numpy.asarray(result.dataobj)
        labels = numpy.zeros(found.shape, dtype=numpy.uint8)
        for index, structure in enumerate(structures, start=1):
            labels[found == task["classes"][structure]] = index
        out = nibabel.Nifti1Image(labels, image.affine)
        out.set_data_dtype(numpy.uint8)
        packed = gzip.compress(out.to_bytes(), compresslevel=6)
        return {"model": task["model"], "seconds": round(time.monotonic() - started, 1),
                "structures": structures, "labels": base64.b64encode(packed).decode("ascii")}


def gunzip_capped(body):
    # Member by member (a gzip file may hold several, one after another), in steps, so
    # that a small body cannot expand past the limit before it is measured.
    parts, size = [], 0
    while True:
        inflater = zlib.decompressobj(16 + zlib.MAX_WBITS)
        try:
            part = inflater.decompress(body, MAX_VOLUME + 1 - size)
            if size + len(part) <= MAX_VOLUME and not inflater.eof and not inflater.unconsumed_tail:
                part += inflater.flush()
        except zlib.error:
            raise BadRequest("The volume is not valid gzip.")
        parts.append(part)
        size += len(part)
        if size > MAX_VOLUME:
            raise BadRequest("The volume is too large.")
        # A member cut short, or one without its trailer, has no end: its size and
        # checksum were never checked.
        if not inflater.eof:
            raise BadRequest("The volume is not valid gzip.")
        body = inflater.unused_data
        if not body:
            return b"".join(parts)


def run_nnunet_inline():
    """Runs nnU-Net's jobs in the calling thread: no worker processes, no semaphores."""
    try:
        from nnunetv2.inference import predict_from_raw_data as predict
    except ImportError:
        return

    class Done:
        def __init__(self, value):
            self.value = value

        def get(self, timeout=None):
            return self.value

        def ready(self):
            return True

    class InlinePool:
        def __init__(self, *args, **kwargs):
            pass

        def __enter__(self):
            return self

        def __exit__(self, *exc):
            return False

        def starmap_async(self, function, iterable, *args, **kwargs):
            return Done([function(*a) for a in iterable])

        def starmap(self, function, iterable, *args, **kwargs):
            return [function(*a) for a in iterable]

        def apply_async(self, function, args=(), kwds=None, *rest, **kwargs):
            return Done(function(*args, **(kwds or {})))

        def map(self, function, iterable, *args, **kwargs):
            return [function(a) for a in iterable]

        def close(self):
            pass

        def join(self):
            pass

        def terminate(self):
            pass

    if hasattr(predict, "Pool"):
        predict.Pool = InlinePool
    predictor = getattr(predict, "nnUNetPredictor", None)
    if predictor is not None and hasattr(predictor, "predict_from_files_sequential"):
        predictor.predict_from_files = predictor.predict_from_files_sequential
    try:
        import totalsegmentator.nnunet  # noqa: F401  TotalSegmentator's own adjustments
    except ImportError:
        pass


def package_version():
    try:
        from importlib.metadata import version

        return version("TotalSegmentator")
    except Exception:
        import totalsegmentator

        return getattr(totalsegmentator, "__version__", "unknown")


def switch_usage_statistics_off():
    # Written at every start: an existing file could have the statistics on, and
    # nothing may leave the computer.
    home = os.environ["TOTALSEG_HOME_DIR"]
    os.makedirs(home, exist_ok=True)
    with open(os.path.join(home, "config.json"), "w") as f:
        json.dump({"totalseg_id": "lumivane", "send_usage_stats": False,
                   "prediction_counter": 0}, f)


def cuda_available():
    try:
        import torch

        return bool(torch.cuda.is_available())
    except Exception:
        return False


ENGINE = Engine()


def authorised(header):
    expected = ("Bearer " + TOKEN).encode("utf-8")
    given = (header or "").encode("utf-8", "surrogateescape")
    return bool(TOKEN) and hmac.compare_digest(given, expected)


def handle(method, path, query, headers, read_body):
    """One request: (status, reply object, whether to close the connection)."""
    if not authorised(headers.get("authorization")):
        return 401, {"error": "Segmentation token required."}, True
    try:
        length = int(headers.get("content-length") or "0")
        if length < 0:
            raise ValueError
    except ValueError:
        return 400, {"error": "Bad Content-Length."}, True
    if length > MAX_BODY:
        return 413, {"error": "The volume is too large."}, True
    if path == "/health" and method == "GET":
        ENGINE.load()
        reply = {"ok": True}
        reply.update(ENGINE.describe("total") if "total" in ENGINE.tasks else {})
        reply["tasks"] = {name: ENGINE.describe(name) for name in ENGINE.tasks}
        return 200, reply, False
    if path != "/segment":
        return 404, {"error": "Not found."}, False
    if method != "POST":
        return 405, {"error": "POST required."}, False
    body = read_body(length)
    structures = [s for s in (query.get("structures") or [""])[0].split(",") if s]
    task = (query.get("task") or ["total"])[0]
    try:
        return 200, ENGINE.segment(body, structures, task), False
    except BadRequest as e:
        return 400, {"error": str(e)}, False
    except Exception:
        traceback.print_exc()
        sys.stderr.flush()
        return 500, {"error": "TotalSegmentator could not segment this volume."}, False


class Handler(BaseHTTPRequestHandler):
    def answer(self, method):
        url = urllib.parse.urlsplit(self.path)
        headers = {k.lower(): v for k, v in self.headers.items()}
        status, reply, close = handle(method, url.path, urllib.parse.parse_qs(url.query),
                                      headers, self.rfile.read)
        data = json.dumps(reply).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.answer("GET")

    def do_POST(self):
        self.answer("POST")

    def log_message(self, format, *args):
        pass


SELF_TEST = {}


def self_test():
    if "seconds" not in SELF_TEST:
        import nibabel
        import numpy

        values = numpy.random.default_rng(0).normal(40, 30, (40, 40, 30)).astype(numpy.int16)
        image = nibabel.Nifti1Image(values, numpy.diag([3.0, 3.0, 3.0, 1.0]))
        body = gzip.compress(image.to_bytes())
        SELF_TEST["seconds"] = ENGINE.segment(body, ["liver"], "total")["seconds"]
    return SELF_TEST["seconds"]


def handler(event, context=None):
    """Serverless entry: a warm-up event, or one HTTP request."""
    if event.get("warm"):
        self_test()
        return {"warm": True}
    request = event.get("requestContext") or {}
    method = (request.get("http") or {}).get("method") or "GET"
    headers = {k.lower(): v for k, v in (event.get("headers") or {}).items()}
    raw = event.get("body") or ""
    body = base64.b64decode(raw) if event.get("isBase64Encoded") else raw.encode("latin-1")
    query = {k: [v] for k, v in (event.get("queryStringParameters") or {}).items()}
    status, reply, _ = handle(method, event.get("rawPath") or "/", query, headers,
                              lambda n: body[:n] if n else body)
    return {"statusCode": status, "headers": {"Content-Type": "application/json"},
            "body": json.dumps(reply)}


def main():
    parser = argparse.ArgumentParser(description="Lumivane segmentation server")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8765)
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        seconds = self_test()
        print("%s: self-test passed in %s s" % (ENGINE.tasks["total"]["model"], seconds))
        return
    ENGINE.load()
    model = ENGINE.tasks["total"]["model"] if "total" in ENGINE.tasks else "TotalSegmentator"
    server = ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True
    print("%s on %s, listening on http://%s:%d" % (model, ENGINE.device, args.host, args.port),
          flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
