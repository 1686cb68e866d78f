"""A Responses server on 127.0.0.1 for the scan review in the page: it answers each of
the review's requests by the name of its answer format, with streams made as the
headless review tests make them (Stream, from headless_scan_review_batches.py). The
study it reviews has a nodule on images 2 and 3:

- a batch: an observation per image; on image 2 an arrow and a key image, on image 3 a
  length caliper; every checklist question answered yes on images 2 and 3, no elsewhere;
- the plan: one checklist question; a re-check: yes, with a capture id that no image
  has; the impression: yes on that question; a caliper check: found, inside the crop;
  the report: a short draft.

A batch can be held open (until the program closes it): the n-th request of the batch
with a given number of images reviewed before it. It keeps every request's answer format
name.
"""

import http.server
import json
import os
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "headless"))
from headless_scan_review_batches import (  # noqa: E402
    Stream, message_output, response, send_json, send_stream)

NODULE = (2, 3)
QUESTION = "Is a lung nodule seen?"
IMPRESSION = "A nodule is seen in Series 7 on images 2 and 3."
REPORT = ("**Technique**\n\nCT, Series 7, 5 images.\n\n**Findings**\n\nNodule on images 2–3.\n\n"
          "**Impression**\n\n1. Lung nodule.")


def batch_answer(header, captures):
    checklist = header.get("checklist") or []
    images = []
    for capture in captures:
        on = capture["slice"] in NODULE
        answer = {"captureId": capture["captureId"],
                  "observation": "Nodule in the right lung." if on else "No focal abnormality.",
                  "marks": [], "measurements": [], "keyImage": None, "note": None,
                  "checks": [{"id": item["id"], "answer": "yes" if on else "no",
                              "note": "nodule" if on else ""} for item in checklist]}
        if capture["slice"] == NODULE[0]:
            answer.update(marks=[{"kind": "arrow", "label": "F1: nodule", "points": [[0.3, 0.4], [0.45, 0.55]]}],
                          keyImage="Nodule")
        if capture["slice"] == NODULE[1]:
            answer["measurements"] = [{"kind": "length", "label": "nodule long axis",
                                       "points": [[0.25, 0.5], [0.75, 0.5]]}]
        images.append(answer)
    return {"summary": "Reviewed up to image %d." % captures[-1]["slice"], "images": images}


ANSWERS = {
    "scan_review_plan": lambda body: {
        "focus": "Lung nodules.", "lookFor": ["round opacities"], "reviewerInstructions": "Describe each image.",
        "markPolicy": "Mark each nodule.", "checklist": [{"id": "q1", "question": QUESTION}]},
    "scan_review_adjudication": lambda body: {
        "answer": "yes", "bestCaptureId": "no-such-capture", "explanation": "The nodule is seen on image 3."},
    "scan_review_synthesis": lambda body: {
        "impression": IMPRESSION, "confidence": "moderate",
        "answers": [{"id": "q1", "answer": "yes", "basis": "Seen on images 2 and 3."}]},
    "scan_review_measure": lambda body: {"found": True, "points": [[0.3, 0.5], [0.7, 0.5]], "label": "nodule long axis"},
    "scan_review_report": lambda body: {"report": REPORT},
}


class ReviewResponses:
    def __init__(self, holds=()):
        self.formats = []  # the answer format name of each request, in order
        self.holds = set(holds)  # (images reviewed before the batch, the request's number)
        self.asked = {}
        self.held = threading.Event()
        self.lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
                name = body["text"]["format"]["name"]
                hold = False
                if name == "scan_review_batch":
                    [message] = body["input"]
                    texts = [json.loads(p["text"]) for p in message["content"] if p["type"] == "input_text"]
                    before = texts[0]["imagesProcessedBeforeBatch"]
                    with server.lock:
                        server.asked[before] = server.asked.get(before, 0) + 1
                        hold = (before, server.asked[before]) in server.holds
                    answer = batch_answer(texts[0], texts[1:])
                else:
                    answer = ANSWERS[name](body)
                with server.lock:
                    server.formats.append(name)
                    number = len(server.formats)
                if not body.get("stream"):
                    # The requests other than a batch's are answered in one piece.
                    ident = "resp_%d" % number
                    send_json(self, 200, response(ident, "completed", message_output(ident, json.dumps(answer))))
                    return
                stream = Stream("resp_%d" % number)
                stream.text(json.dumps(answer), complete=not hold)
                send_stream(self, stream.wire())
                if hold:
                    server.held.set()
                    # Until the program closes the connection (a pause), or the test ends.
                    try:
                        for _ in range(1200):
                            self.wfile.write(b": waiting\n\n")
                            self.wfile.flush()
                            threading.Event().wait(0.1)
                    except (BrokenPipeError, ConnectionResetError):
                        pass

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.url = "http://127.0.0.1:%d/api/ai/v1" % self.httpd.server_port

    def __enter__(self):
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
