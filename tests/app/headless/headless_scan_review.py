#!/usr/bin/env python3
"""The scan review's commands driven through lumivane-headless, over a study of two
series written with dump2dcm: the status and checkpoint before any review, the
refusals in their order (instruction, local mode, the model's setup, a review already
running), a start on a series and on the study with the checkpoint each creates
(targets, series names, saved windows), the status while it runs, and a pause. The
review model is the credits gateway, moved to a server on 127.0.0.1 that holds every
request open, so that a running review stays running until it is paused.

    headless_scan_review.py LUMIVANE_HEADLESS MAKE_REVIEW_FIXTURES DUMP2DCM
"""

import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

from headless_harness import Harness

BUSY = "A review is already running. Pause it before starting another."
LOCAL = ("Scan review needs a cloud model: a model on this computer takes minutes per image "
         "and misses findings.")
INVALID = "Invalid review instruction."
STARTED = "Review started. Marks and observations appear in the viewer as each batch completes."
PAUSED = "Paused. Completed batches are saved."


class Counting(http.server.BaseHTTPRequestHandler):
    """Holds every model request open until the test ends, so a review stays running
    until it is paused."""
    requests = []
    release = threading.Event()

    def do_POST(self):
        Counting.requests.append(self.path)
        Counting.release.wait(30)
        self.send_response(500)
        self.end_headers()

    do_GET = do_POST

    def log_message(self, *args):
        pass


def options(scope, instruction="  Look for nodules.\ufeff "):
    return {"scope": scope, "instruction": instruction, "windows": "current", "mark": True,
            "measure": False, "report": False}


def refusal(h, args):
    reply = h.call("review_start", args)
    assert not reply["ok"], reply
    return reply["error"]


def main():
    program, make_fixtures, dump2dcm = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="lumivane-review-")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Counting)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        subprocess.run([make_fixtures, dump2dcm, os.path.join(work, "fixtures")], check=True)
        h = Harness(program, os.path.join(work, "data"),
                    HALVORIX_AI_URL="http://127.0.0.1:%d/api/ai/v1" % server.server_port)
        h.ok("import_paths", {"paths": [os.path.join(work, "fixtures", "study")]})
        [study] = h.ok("list_studies")
        two, three = study["series"]
        assert (two["number"], two["frameCount"], three["frameCount"]) == (2, 4, 1), study

        assert h.ok("review_checkpoint") is None
        assert h.ok("review_status") == {"busy": False, "phase": "", "error": "", "processed": 0,
                                         "total": 0, "state": None, "finished": False,
                                         "marks": 0}

        start = {"options": options("series"), "seriesId": two["id"], "replacePrevious": False}
        blank = dict(start, options=options("series", " \ufeff\t"))
        # No model is set up: the setup's own sentence, after the instruction's check.
        setup_hint = refusal(h, start)
        assert "OpenAI" in setup_hint and setup_hint not in (BUSY, LOCAL, INVALID), setup_hint
        assert refusal(h, blank) == INVALID
        # Local mode answers before the model's setup, the instruction before local mode.
        h.ok("settings_put", {"name": "AI_MODE", "value": "local"})
        assert refusal(h, start) == LOCAL
        assert refusal(h, blank) == INVALID
        for name, value in [("AI_MODE", "cloud"), ("VELTRA_PROVIDER", "halvorix")]:
            h.ok("settings_put", {"name": name, "value": value})
        # The gateway without its key: its own setup sentence.
        gateway_hint = refusal(h, start)
        assert gateway_hint not in (BUSY, LOCAL, INVALID), gateway_hint
        h.ok("settings_put", {"name": "HALVORIX_API_KEY", "value": "hx-test"})
        # The window saved for series 2; series 3 has none.
        h.ok("workspace_put", {"part": "seriesViews", "value": {two["id"]: {
            "target": {"studyUID": study["id"], "seriesUID": two["uid"],
                       "instanceUID": two["instances"][0]["sopUID"], "frame": 1},
            "display": {"width": 1500, "center": -600, "zoom": 1, "pan": [0, 0], "rotation": 0,
                        "invert": False, "flipH": False, "flipV": False}}}})

        started = h.ok("review_start", start)
        assert list(started) == ["started", "id", "total", "scope", "message"], started
        assert started == {"started": True, "id": started["id"], "total": 4, "scope": "series",
                           "message": STARTED}, started
        assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}",
                            started["id"]), started
        status = h.wait_for_event("review-status", lambda p: p["busy"])
        assert (status["processed"], status["total"], status["state"]) == (0, 4, "running"), status
        assert h.wait_for_event("workspace-changed") is None

        checkpoint = h.ok("review_checkpoint")
        assert list(checkpoint) == ["id", "options", "createdAt", "updatedAt", "status", "error",
                                    "cursor", "targets", "plan", "checklist", "verdict", "report",
                                    "summary", "batches"], list(checkpoint)
        assert checkpoint["id"] == started["id"]
        assert checkpoint["options"] == dict(options("series"), instruction="Look for nodules.")
        # Saved at the start; the plan, whose request the server holds, is not saved yet.
        assert checkpoint["createdAt"] <= checkpoint["updatedAt"]
        assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", checkpoint["createdAt"])
        assert (checkpoint["status"], checkpoint["cursor"], checkpoint["batches"],
                checkpoint["verdict"], checkpoint["plan"]) == ("running", 0, [], None, ""), \
            checkpoint
        frames = [(i, f + 1) for i in two["instances"] for f in range(i["frames"])]
        expected = [{"target": {"studyUID": study["id"], "seriesUID": two["uid"],
                                "instanceUID": image["sopUID"], "frame": frame},
                     "series": "Series 2", "slice": n + 1, "count": 4, "hash": image["hash"],
                     "window": {"width": 1500, "center": -600}}
                    for n, (image, frame) in enumerate(frames)]
        assert checkpoint["targets"] == expected, checkpoint["targets"]
        assert h.ok("review_status")["busy"] is True

        # While it runs: the instruction and the model's setup are still checked first.
        assert refusal(h, start) == BUSY
        assert refusal(h, blank) == INVALID
        h.ok("settings_put", {"name": "HALVORIX_API_KEY", "value": ""})
        assert refusal(h, start) == gateway_hint
        h.ok("settings_put", {"name": "HALVORIX_API_KEY", "value": "hx-test"})
        assert refusal(h, start) == BUSY

        assert h.ok("review_pause") is None
        idle = h.wait_for_event("review-status", lambda p: not p["busy"])
        assert h.ok("review_status") == {"busy": False, "phase": PAUSED, "error": "",
                                         "processed": 0, "total": 4, "state": "paused",
                                         "finished": False, "marks": 0}, idle
        assert h.ok("review_checkpoint")["status"] == "paused"
        assert h.ok("review_pause") is None  # nothing runs: nothing happens

        study_start = {"options": options("study"), "seriesId": three["id"],
                       "replacePrevious": True}
        whole = h.ok("review_start", study_start)
        assert (whole["total"], whole["scope"]) == (5, "study"), whole
        assert whole["id"] != started["id"]
        checkpoint = h.ok("review_checkpoint")
        assert checkpoint["id"] == whole["id"] and checkpoint["status"] == "running"
        assert checkpoint["targets"][:4] == expected, checkpoint["targets"]
        assert checkpoint["targets"][4] == {
            "target": {"studyUID": study["id"], "seriesUID": three["uid"],
                       "instanceUID": three["instances"][0]["sopUID"], "frame": 1},
            "series": "Series 3", "slice": 1, "count": 1, "hash": three["instances"][0]["hash"],
            "window": None}, checkpoint["targets"][4]
        assert h.ok("review_pause") is None
        h.wait_for_event("review-status", lambda p: not p["busy"] and p["state"] == "paused")

        code, stderr = h.finish()
        assert code == 0, (code, stderr)
        # The reviews asked the server (their plans, which it held), and only its
        # Responses route.
        assert Counting.requests, "no request reached the server"
        assert all(p == "/api/ai/v1/responses" for p in Counting.requests), Counting.requests
    finally:
        Counting.release.set()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
