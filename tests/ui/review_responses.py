"""The scripted Responses server of the headless review tests on 127.0.0.1, for the scan
review in the page: the batch test's server (headless_scan_review_batches.py) with the
stages test's answers (headless_scan_review_stages.py). The study it reviews has a
nodule on images 2 and 3:

- a batch: an observation per image; the nodule question answered yes on images 2 and 3,
  no elsewhere, the effusion question no everywhere; on image 3 an arrow and a length
  caliper; and, for the page's marks panel, a key image on image 2;
- the plan: two questions under one id; a re-check: yes, with a capture id that no image
  has; the impression: yes on the nodule question; the caliper on image 3 re-placed on
  its zoomed crop, then verified; the report: a short draft.

A batch's request can be held open (`holds`) for up to two minutes, while the page acts
on the running review (on a loaded machine that takes a while); `formats` is every
request's answer format name, in order.
"""

import http.server
import os
import shutil
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "headless"))
import headless_scan_review_batches as batches  # noqa: E402
import headless_scan_review_stages as stages  # noqa: E402

KEY_IMAGE = (2, "Nodule")


def image_answer(header, first):
    answer = stages.image_answer(header, first)
    if header["slice"] == KEY_IMAGE[0]:
        answer["keyImage"] = KEY_IMAGE[1]
    return answer


class ReviewResponses:
    """holds: (images reviewed before the batch, the number of its request to hold),
    for example (0, 2) holds the second request of the first batch."""

    answers = stages  # the scripted answers and the texts in them

    def __init__(self, holds=()):
        self.record = tempfile.mkdtemp(prefix="lumivane-review-record-")
        batches.Script.record = self.record
        batches.Script.image_answer = staticmethod(image_answer)
        batches.Script.stage = staticmethod(stages.stage)
        batches.Script.hold_seconds = 120
        steps = {}
        for before, number in holds:
            steps["b%d" % before] = ["answer"] * (number - 1) + ["hold"]
        batches.script(**steps)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), batches.Responses)
        self.httpd.daemon_threads = True
        self.url = "http://127.0.0.1:%d/api/ai/v1" % self.httpd.server_port

    @property
    def formats(self):
        with batches.Script.lock:
            return [name for name, _ in batches.Script.stages]

    def requests(self, name):
        """The bodies of the requests of answer format `name`, in order."""
        return batches.stage_requests(name)

    def __enter__(self):
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        batches.Script.release.set()
        self.httpd.shutdown()
        self.httpd.server_close()
        shutil.rmtree(self.record, ignore_errors=True)
