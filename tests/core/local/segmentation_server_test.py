"""Tests of the segmentation server script against a fake TotalSegmentator (fake_engine):
the request handling through the serverless entry, and the server itself over HTTP."""

import base64
import gzip
import http.client
import importlib.util
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import nibabel
import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.environ.get("LUMIVANE_SEGMENTATION_SCRIPT",
                        os.path.join(HERE, "../../../core/local/scripts/segmentation_server.py"))
FAKE_ENGINE = os.path.join(HERE, "fake_engine")
TOKEN = "f" * 64
MB = 1024 * 1024


def volume(shape=(4, 5, 6), gzipped=False, members=1):
    """The file, plain or gzipped in `members` gzip members of about equal parts."""
    values = numpy.zeros(shape, dtype=numpy.int16)
    values[0] = 100   # liver
    values[1] = -100  # spleen
    data = nibabel.Nifti1Image(values, numpy.diag([3.0, 3.0, 3.0, 1.0])).to_bytes()
    if not gzipped:
        return data
    step = -(-len(data) // members)
    return b"".join(gzip.compress(data[at:at + step]) for at in range(0, len(data), step))


def load_script(env):
    os.environ.update(env)
    if FAKE_ENGINE not in sys.path:
        sys.path.insert(0, FAKE_ENGINE)
    spec = importlib.util.spec_from_file_location("segmentation_server_%d" % len(env), SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def event(method="GET", path="/health", query=None, headers=None, body=b"", token=TOKEN):
    h = {"Authorization": "Bearer " + token}
    h.update(headers or {})
    return {"requestContext": {"http": {"method": method}}, "rawPath": path,
            "queryStringParameters": query or {}, "headers": h,
            "body": base64.b64encode(body).decode(), "isBase64Encoded": True}


class RequestHandling(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.TemporaryDirectory()
        cls.server = load_script({"SEGMENTATION_TOKEN": TOKEN, "SEGMENTATION_TASKS": "total",
                                  "TOTALSEG_HOME_DIR": cls.home.name, "TOTALSEG_FAST": "1",
                                  "TOTALSEG_DEVICE": "cpu"})

    def call(self, *args, **kwargs):
        reply = self.server.handler(event(*args, **kwargs))
        return reply["statusCode"], json.loads(reply["body"])

    def test_health_describes_the_enabled_tasks_in_order(self):
        status, body = self.call()
        self.assertEqual(status, 200)
        self.assertEqual(list(body), ["ok", "model", "spacing", "structures", "tasks"])
        self.assertEqual(body["model"], "TotalSegmentator 2.18.0 total fast (3 mm)")
        self.assertEqual(body["spacing"], 3.0)
        self.assertEqual(body["structures"], ["liver", "lung_upper_lobe_left", "spleen"])
        self.assertEqual(list(body["tasks"]), ["total"])

    def test_usage_statistics_are_switched_off(self):
        self.call()
        with open(os.path.join(self.home.name, "config.json")) as f:
            config = json.load(f)
        self.assertEqual(config, {"totalseg_id": "lumivane", "send_usage_stats": False,
                                  "prediction_counter": 0})

    def test_refusals(self):
        cases = [
            ("wrong token", event(token="x"), 401, "Segmentation token required."),
            ("two blanks", event(headers={"Authorization": "Bearer  " + TOKEN}), 401,
             "Segmentation token required."),
            ("bad length", event(headers={"Content-Length": "12x"}), 400, "Bad Content-Length."),
            ("too long", event(headers={"Content-Length": str(64 * MB + 1)}), 413,
             "The volume is too large."),
            ("POST /health", event(method="POST"), 404, "Not found."),
            ("other path", event(path="/segment/x"), 404, "Not found."),
            ("GET /segment", event(path="/segment"), 405, "POST required."),
        ]
        for name, e, status, error in cases:
            reply = self.server.handler(e)
            self.assertEqual((reply["statusCode"], json.loads(reply["body"])), (status, {"error": error}),
                             name)

    def test_bad_segmentation_requests(self):
        big = numpy.zeros((512, 512, 1), dtype=numpy.int16)
        flat = nibabel.Nifti1Image(big, numpy.eye(4)).to_bytes()
        cases = [
            ("no structures", {"structures": ""}, volume(), "Unknown structures: none given"),
            ("only commas", {"structures": ",,"}, volume(), "Unknown structures: none given"),
            ("unknown", {"structures": "liver,heart,brain"}, volume(),
             "Unknown structures: heart, brain"),
            ("task not enabled", {"structures": "sacrum", "task": "vertebrae_mr"}, volume(),
             "Task vertebrae_mr is not enabled on this service."),
            ("bad gzip", {"structures": "liver"}, b"\x1f\x8bnot gzip", "The volume is not valid gzip."),
            ("gzip without its trailer", {"structures": "liver"}, volume(gzipped=True)[:-8],
             "The volume is not valid gzip."),
            ("gzip cut short", {"structures": "liver"}, volume(gzipped=True)[:60],
             "The volume is not valid gzip."),
            ("second member cut short", {"structures": "liver"},
             volume(gzipped=True, members=2)[:-8], "The volume is not valid gzip."),
            ("bytes after a member", {"structures": "liver"}, volume(gzipped=True) + b"tail",
             "The volume is not valid gzip."),
            ("not NIfTI", {"structures": "liver"}, b"hello", "The volume is not a NIfTI-1 image."),
            ("flat", {"structures": "liver"}, flat, "Unsupported volume shape (512, 512, 1)."),
        ]
        for name, query, body, error in cases:
            status, reply = self.call("POST", "/segment", query, body=body)
            self.assertEqual((status, reply), (400, {"error": error}), name)

    def test_a_gzip_body_may_not_expand_past_the_limit(self):
        limit = self.server.MAX_VOLUME
        self.server.MAX_VOLUME = 4096
        try:
            # One member past the limit, and members each under it that pass it together.
            for body in (gzip.compress(b"\0" * 10000), gzip.compress(b"\0" * 3000) * 2):
                status, reply = self.call("POST", "/segment", {"structures": "liver"}, body=body)
                self.assertEqual((status, reply), (400, {"error": "The volume is too large."}))
        finally:
            self.server.MAX_VOLUME = limit

    def test_segments_plain_and_gzipped_volumes_into_numbered_labels(self):
        for body in (volume(), volume(gzipped=True), volume(gzipped=True, members=3)):
            status, reply = self.call("POST", "/segment", {"structures": "spleen,liver"},
                                      body=body)
            self.assertEqual(status, 200, reply)
            self.assertEqual(list(reply), ["model", "seconds", "structures", "labels"])
            self.assertEqual(reply["structures"], ["spleen", "liver"])
            labels = nibabel.Nifti1Image.from_bytes(gzip.decompress(base64.b64decode(reply["labels"])))
            data = numpy.asarray(labels.dataobj)
            self.assertEqual(data.dtype, numpy.uint8)
            self.assertEqual(data.shape, (4, 5, 6))
            self.assertTrue((data[0] == 2).all() and (data[1] == 1).all() and (data[2:] == 0).all())
            self.assertTrue(numpy.allclose(labels.affine, numpy.diag([3.0, 3.0, 3.0, 1.0])))
        from totalsegmentator.python_api import CALLS
        self.assertEqual(CALLS[-1], {"ml": True, "fast": True, "device": "cpu", "quiet": True,
                                     "nr_thr_resamp": 1, "nr_thr_saving": 1, "task": "total"})

    def test_an_engine_failure_answers_500_and_the_server_goes_on(self):
        run = self.server.ENGINE.run
        self.server.ENGINE.run = lambda *a, **k: 1 / 0
        try:
            status, reply = self.call("POST", "/segment", {"structures": "liver"}, body=volume())
        finally:
            self.server.ENGINE.run = run
        self.assertEqual((status, reply),
                         (500, {"error": "TotalSegmentator could not segment this volume."}))
        self.assertEqual(self.call()[0], 200)

    def test_a_warm_event_runs_the_self_test(self):
        self.assertEqual(self.server.handler({"warm": True}), {"warm": True})


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server(unittest.TestCase):
    def start(self, token, extra=None):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        env = dict(os.environ, SEGMENTATION_TOKEN=token, TOTALSEG_HOME_DIR=self.dir.name,
                   PYTHONPATH=FAKE_ENGINE, **(extra or {}))
        self.port = free_port()
        self.process = subprocess.Popen(
            [sys.executable, SCRIPT, "--host", "127.0.0.1", "--port", str(self.port)], env=env,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.addCleanup(self.process.wait)
        self.addCleanup(self.process.kill)
        line = self.process.stdout.readline()
        self.assertEqual(line, "TotalSegmentator 2.18.0 total fast (3 mm) on cpu, listening on "
                               "http://127.0.0.1:%d\n" % self.port)

    def request(self, method, path, body=None, headers=None, token=TOKEN):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        h = {"Authorization": "Bearer " + token}
        h.update(headers or {})
        connection.request(method, path, body=body, headers=h)
        reply = connection.getresponse()
        result = reply.status, json.loads(reply.read()), reply.getheader("Content-Type")
        connection.close()
        return result

    def test_a_refused_request_is_answered_without_reading_its_body(self):
        self.start(TOKEN)
        # The declared body never comes: an answer proves the server did not wait for it.
        for token in ("wrong", " " + TOKEN):
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
            connection.putrequest("POST", "/segment?structures=liver")
            connection.putheader("Authorization", "Bearer " + token)
            connection.putheader("Content-Length", str(MB))
            connection.endheaders()
            reply = connection.getresponse()
            self.assertEqual((reply.status, json.loads(reply.read())),
                             (401, {"error": "Segmentation token required."}))
            connection.close()

    def test_without_a_token_every_request_is_refused(self):
        self.start("")
        self.assertEqual(self.request("GET", "/health", token="")[:2],
                         (401, {"error": "Segmentation token required."}))

    def test_segmentations_run_one_at_a_time_while_health_still_answers(self):
        trace = os.path.join(tempfile.mkdtemp(), "trace")
        gate = trace + ".open"
        self.start(TOKEN, {"FAKE_SEG_TRACE": trace, "FAKE_SEG_GATE": gate})
        status, health, kind = self.request("GET", "/health")
        self.assertEqual((status, kind), (200, "application/json"))

        results = []

        def segment():
            results.append(self.request("POST", "/segment?structures=liver", body=volume()))

        def lines():
            return open(trace).read().split() if os.path.exists(trace) else []

        threads = [threading.Thread(target=segment) for _ in range(2)]
        threads[0].start()
        while lines() != ["start"]:
            time.sleep(0.02)
        self.assertEqual(self.request("GET", "/health")[0], 200)  # while the first one runs
        threads[1].start()
        time.sleep(0.5)
        self.assertEqual(lines(), ["start"])  # the second waits for the run lock
        open(gate, "w").close()
        for t in threads:
            t.join()
        self.assertEqual(lines(), ["start", "end", "start", "end"])
        self.assertEqual([r[0] for r in results], [200, 200])


if __name__ == "__main__":
    unittest.main()
