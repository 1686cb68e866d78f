#!/usr/bin/env python3
"""A scan review's batches through lumivane-headless, over a 5-frame CT written with
dump2dcm, against a scripted Responses server on 127.0.0.1: the batches in order with
their events, the items saved from the answers (ids, measurements in mm and mm², key
images and notes), two server errors retried, each failing stream's sentence, and a
pause while a stream is held open, then a resume that sends that batch again.

Every stream the server sends and every answer in it is written to RECORD_DIR, where
the official SDK's stream reader and a JSON-schema validator check them afterwards. The
later stages' requests (plan, calipers, verdict, report) are answered by `Script.stage`;
here the calipers and the impression come back incomplete, so the measurements stay as
the batch made them and the run ends at the verdict.

    headless_scan_review_batches.py LUMIVANE_HEADLESS MAKE_CT_FILES DUMP2DCM RECORD_DIR
"""

import collections
import http.server
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from headless_harness import Harness
from headless_scan_review import PAUSED, STARTED

SLICES = 5
SIDE = 64
SPACING = 0.683594  # mm, the pixel spacing the CT files carry
VERDICT = "AI could not write the impression. Resume to retry."
INTERRUPTED = "The review connection was interrupted. Resume to retry this batch."
UNFINISHED = "AI could not complete this batch. Resume to retry."
UNACCOUNTED = "AI did not account for every image in this batch. Resume to retry it."


def response(ident, status, output, max_output_tokens=10000):
    return {"id": ident, "object": "response", "created_at": 1767225600, "status": status,
            "error": None, "incomplete_details": None, "instructions": None,
            "max_output_tokens": max_output_tokens, "model": "review-model", "output": output,
            "parallel_tool_calls": False, "temperature": 1.0, "tool_choice": "auto",
            "tools": [], "top_p": 1.0, "store": False, "metadata": {}}


class Stream:
    """The events of one Responses stream, numbered as the service numbers them."""

    def __init__(self, ident):
        self.ident, self.events = ident, []
        self.add("response.created", response=response(ident, "in_progress", []))
        self.add("response.in_progress", response=response(ident, "in_progress", []))

    def add(self, kind, **fields):
        self.events.append(dict({"type": kind, "sequence_number": len(self.events)}, **fields))

    def text(self, answer, complete=True):
        item, message = "msg_" + self.ident, {"type": "output_text", "text": "", "annotations": []}
        self.add("response.output_item.added", output_index=0,
                 item={"id": item, "type": "message", "status": "in_progress",
                       "role": "assistant", "content": []})
        self.add("response.content_part.added", item_id=item, output_index=0, content_index=0,
                 part=message)
        half = len(answer) // 2
        for piece in (answer[:half], answer[half:]):
            self.add("response.output_text.delta", item_id=item, output_index=0,
                     content_index=0, delta=piece, logprobs=[])
        if not complete:
            return
        part = dict(message, text=answer)
        done = {"id": item, "type": "message", "status": "completed", "role": "assistant",
                "content": [part]}
        self.add("response.output_text.done", item_id=item, output_index=0, content_index=0,
                 text=answer, logprobs=[])
        self.add("response.content_part.done", item_id=item, output_index=0, content_index=0,
                 part=part)
        self.add("response.output_item.done", output_index=0, item=done)
        self.add("response.completed", response=response(self.ident, "completed", [done]))

    def wire(self):
        return "".join("event: %s\ndata: %s\n\n" % (e["type"], json.dumps(e))
                       for e in self.events).encode()


def image_answer(capture, first):
    """An answer for one capture; the first capture of a review gets marks, measurements,
    a key image and a note, the others an observation only."""
    answer = {"captureId": capture, "observation": "No focal abnormality.", "marks": [],
              "measurements": [], "keyImage": None, "note": None, "checks": []}
    if first:
        answer.update(
            observation="Right lower lobe nodule.",
            marks=[{"kind": "arrow", "label": "F1: right lower lobe nodule",
                    "points": [[0.3, 0.4], [0.45, 0.55]]},
                   {"kind": "point", "label": "L4-L5 disc bulge", "points": [[0.6, 0.7]]}],
            measurements=[{"kind": "length", "label": "nodule long axis",
                           "points": [[0.25, 0.5], [0.75, 0.5]]},
                          {"kind": "ellipse", "label": "cyst",
                           "points": [[0.25, 0.25], [0.5, 0.5]]}],
            keyImage="Nodule", note="Compare with the prior study.")
    return answer


def send_json(handler, status, body):
    """Answers `body` as JSON, in one piece."""
    payload = json.dumps(body).encode()
    handler.send_response(status)
    handler.send_header("Content-Type", "application/json")
    handler.send_header("Content-Length", str(len(payload)))
    handler.end_headers()
    handler.wfile.write(payload)


def send_server_error(handler):
    """Answers 500 with the service's error body."""
    send_json(handler, 500, {"error": {"message": "The server had an error.",
                                       "type": "server_error", "param": None, "code": None}})


def send_stream(handler, wire):
    """Answers the bytes of an event stream, and flushes them."""
    handler.send_response(200)
    handler.send_header("Content-Type", "text/event-stream")
    handler.end_headers()
    handler.wfile.write(wire)
    handler.wfile.flush()


def message_output(ident, text):
    return [{"id": "msg_" + ident, "type": "message", "status": "completed", "role": "assistant",
             "content": [{"type": "output_text", "text": text, "annotations": []}]}]


# What `Script.stage` gives for a request that the server answers with status 500.
SERVER_ERROR = object()


def default_stage(name, body):
    """The answer of a later stage: a plan with one question; the rest incomplete."""
    if name == "scan_review_plan":
        return {"focus": "Lung nodules.", "lookFor": ["round opacities"],
                "reviewerInstructions": "Describe each image.", "markPolicy": "Mark nodules.",
                "checklist": [{"id": "q1", "question": "Is a nodule seen?"}]}
    return None


class Script:
    """What the server does for each request of a batch, keyed by the number of images
    reviewed before it; a batch with nothing scripted is answered."""
    lock = threading.Lock()
    steps = collections.defaultdict(collections.deque)
    seen = []  # (images before the batch, capture ids, what was done), in arrival order
    held = threading.Event()  # a request is being held open
    release = threading.Event()
    hold_seconds = 30  # how long a held request waits for the release at most
    record = None
    first_answer = True
    # What a capture's answer is, from its header and whether it is the review's first.
    image_answer = staticmethod(lambda header, first: image_answer(header["captureId"], first))
    # The answer of a request of a later stage (its schema name and body); None answers
    # an incomplete reply, SERVER_ERROR a status 500.
    stage = staticmethod(default_stage)
    stages = []  # the schema names of every request, in arrival order


class Responses(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        assert self.path == "/api/ai/v1/responses", self.path
        name = body["text"]["format"]["name"]
        with Script.lock:
            Script.stages.append((name, body))
            number = len(Script.stages)
        with open(os.path.join(Script.record, "schema-%s-%03d.json" % (name, number)), "w") as f:
            json.dump(body["text"]["format"]["schema"], f)
        if name != "scan_review_batch":
            return self.answer_stage(name, body, number)
        [message] = body["input"]
        texts = [json.loads(p["text"]) for p in message["content"] if p["type"] == "input_text"]
        before = texts[0]["imagesProcessedBeforeBatch"]
        headers = texts[1:]
        captures = [t["captureId"] for t in headers]
        with Script.lock:
            step = Script.steps[before].popleft() if Script.steps[before] else "answer"
            Script.seen.append((before, captures, step))
            first = step == "answer" and before == 0 and Script.first_answer
            Script.first_answer = Script.first_answer and not first
        if step == "500":
            send_server_error(self)
            return
        stream = Stream("resp_%d" % number)
        if step in ("answer", "wrong", "cut"):
            if step == "wrong":
                headers = [dict(headers[0], captureId=captures[0] + "-x")] + headers[1:]
            answer = json.dumps({"summary": "Batch from image %d reviewed." % (before + 1),
                                 "images": [Script.image_answer(h, first and i == 0)
                                            for i, h in enumerate(headers)]})
            with open(os.path.join(Script.record, "answer-%s-%03d.json" % (name, number)),
                      "w") as f:
                f.write(answer)
            stream.text(answer, complete=step != "cut")
        elif step == "error":
            stream.add("error", code="server_error", param=None,
                       message="The model failed to generate a response.")
        whole = step in ("answer", "wrong")
        sse = "responses_%03d_%s%s.sse" % (number, step, "" if whole else ".partial")
        with open(os.path.join(Script.record, sse), "wb") as f:
            f.write(stream.wire())
        send_stream(self, stream.wire())
        if step == "hold":
            Script.held.set()
            Script.release.wait(Script.hold_seconds)

    def answer_stage(self, name, body, number):
        """A request answered in one piece: the stage's answer as a completed reply, or an
        incomplete one without text."""
        answer = Script.stage(name, body)
        ident = "resp_%d" % number
        if answer is SERVER_ERROR:
            send_server_error(self)
            return
        if answer is None:
            reply = response(ident, "incomplete", [], body["max_output_tokens"])
            reply["incomplete_details"] = {"reason": "max_output_tokens"}
        else:
            text = json.dumps(answer)
            with open(os.path.join(Script.record, "answer-%s-%03d.json" % (name, number)),
                      "w") as f:
                f.write(text)
            reply = response(ident, "completed", message_output(ident, text),
                             body["max_output_tokens"])
        send_json(self, 200, reply)

    def log_message(self, *args):
        pass


def serve():
    """The scripted Responses server on 127.0.0.1, serving from a thread of its own."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Responses)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def start_on_ct(program, work, server, make_ct_files, dump2dcm, slices):
    """The program with its data in WORK, a CT of `slices` frames written with dump2dcm
    and imported, and the credits gateway at the server as its cloud model (the one cloud
    route whose address a setting moves): the harness and the CT's series."""
    ct = os.path.join(work, "ct")
    subprocess.run([make_ct_files, dump2dcm, ct, str(slices), str(SIDE)], check=True)
    h = Harness(program, os.path.join(work, "data"),
                HALVORIX_AI_URL="http://127.0.0.1:%d/api/ai/v1" % server.server_port)
    h.ok("import_paths", {"paths": [ct]})
    [study] = h.ok("list_studies")
    [series] = study["series"]
    assert series["frameCount"] == slices, series
    for name, value in [("AI_MODE", "cloud"), ("VELTRA_PROVIDER", "halvorix"),
                        ("HALVORIX_API_KEY", "hx-test")]:
        h.ok("settings_put", {"name": name, "value": value})
    return h, series


def stage_requests(name):
    """The bodies of the requests sent with that answer schema, in arrival order."""
    with Script.lock:
        return [body for n, body in Script.stages if n == name]


def script(**steps):
    with Script.lock:
        Script.steps.clear()
        for before, plan in steps.items():
            Script.steps[int(before[1:])].extend(plan)


def requests_of(before):
    with Script.lock:
        return [(captures, step) for b, captures, step in Script.seen if b == before]


def wait_idle(h):
    return h.wait_for_event("review-status", lambda p: not p["busy"])


def run_events(h, since):
    """The run's events since the index given: review-status as (processed, busy),
    review-follow as the frame's instance UID, workspace-changed as 'changed'."""
    out = []
    for event in h.events[since:]:
        name, payload = event["name"], event["payload"]
        if name == "review-status":
            out.append(("status", payload["processed"], payload["busy"]))
        elif name == "review-follow":
            out.append(("follow", payload["instanceUID"]))
        elif name == "workspace-changed":
            out.append(("changed",))
    return out


def squeeze(events):
    """Consecutive equal events as one: the statuses between saves repeat."""
    return [e for i, e in enumerate(events) if i == 0 or e != events[i - 1]]


def check_first_run(h, series, since):
    checkpoint = h.ok("review_checkpoint")
    uids = [t["target"]["instanceUID"] for t in checkpoint["targets"]]
    assert sorted(uids) == sorted(i["sopUID"] for i in series["instances"]), uids
    raw = run_events(h, since)
    events = squeeze(raw)
    follows = [e[1] for e in events if e[0] == "follow"]
    # Every frame in order, then the calipers, both measured on the first frame.
    assert follows == uids + uids[:1], follows
    # At least seven saves, each announced: the start, the plan, the batches in
    # order, the calipers, the failed verdict. Each save's change and the run's progress
    # reach the session from different threads, so which status follows which change is
    # not fixed; the progress only grows, through every batch's end.
    assert raw.count(("changed",)) >= 7, raw
    progress = [e[1] for e in events if e[0] == "status"]
    assert progress == sorted(progress) and set(progress) == {0, 2, 4, 5}, events
    assert events[-1] == ("status", 5, False), events

    # Two server errors, then the answer: three requests for the first batch, one each
    # for the others, and every request carried the batch's own captures.
    first = requests_of(0)
    assert [s for _, s in first] == ["500", "500", "answer"], first
    assert first[0][0] == first[2][0] and len(first[0][0]) == 2, first
    assert [len(c) for c, _ in requests_of(2) + requests_of(4)] == [2, 1]

    status = h.ok("review_status")
    checkpoint = h.ok("review_checkpoint")
    assert (status["busy"], status["processed"], status["total"], status["error"],
            status["phase"]) == (False, 5, 5, VERDICT, PAUSED), status
    # The verdict failed after the last batch: stored with its sentence.
    assert (checkpoint["status"], checkpoint["error"], checkpoint["cursor"]) == \
        ("paused", VERDICT, 5), checkpoint
    assert [(b["start"], b["end"]) for b in checkpoint["batches"]] == [(0, 2), (2, 4), (4, 5)]
    assert checkpoint["summary"] == "Batch from image 5 reviewed.", checkpoint["summary"]

    review = checkpoint["id"]
    base = "ai-%s-0-0-" % review
    workspace = h.ok("workspace_load")
    mine = [a for a in workspace["annotations"] if a["id"].startswith("ai-" + review)]
    assert [a["id"] for a in mine] == [base + "mark-0", base + "mark-1", base + "measure-0",
                                       base + "measure-1"], [a["id"] for a in mine]
    assert [a["label"] for a in mine[:2]] == ["AI: right lower lobe nodule",
                                              "AI: L4-L5 disc bulge"], mine
    assert all(a["target"]["instanceUID"] == uids[0] for a in mine), mine
    [measured_length, measured_area] = checkpoint["batches"][0]["measurements"]
    side = SIDE * SPACING
    assert measured_length["unit"] == "mm", measured_length
    assert abs(measured_length["value"] - side / 2) < 0.05, measured_length
    assert measured_area["unit"] == "mm²", measured_area
    assert abs(measured_area["value"] - math.pi * (side / 8) ** 2) < 0.5, measured_area
    assert [m["annotationId"] for m in (measured_length, measured_area)] == \
        [base + "measure-0", base + "measure-1"]
    [key] = [k for k in workspace["keyImages"] if k["id"].startswith("ai-" + review)]
    assert (key["id"], key["name"]) == (base + "key", "AI: Nodule"), key
    [note] = [n for n in workspace["notes"] if n["id"].startswith("ai-" + review)]
    assert (note["id"], note["text"]) == (base + "note", "AI review: Compare with the prior study.")
    observations = [o for b in checkpoint["batches"] for o in b["observations"]]
    assert len(observations) == SLICES, observations


def failing_run(h, sentence, **steps):
    """A resume whose first batch fails three times: paused with the third failure's
    sentence at cursor 0, and no request after the run has ended."""
    script(**steps)
    count = len(Script.seen)
    assert h.ok("review_resume") == {"resumed": True, "completed": 0, "total": SLICES}
    idle = wait_idle(h)
    assert (idle["error"], idle["state"], idle["processed"]) == (sentence, "paused", 0), idle
    checkpoint = h.ok("review_checkpoint")
    assert (checkpoint["status"], checkpoint["error"], checkpoint["cursor"],
            checkpoint["batches"]) == ("paused", sentence, 0, []), checkpoint
    ended = len(Script.seen)
    time.sleep(0.3)
    assert len(Script.seen) == ended, Script.seen[ended:]
    assert [s for _, s in requests_of(0)[-3:]] == list(steps["b0"]), Script.seen[count:]


def main():
    program, make_ct_files, dump2dcm, record = sys.argv[1:5]
    shutil.rmtree(record, ignore_errors=True)
    os.makedirs(record)
    Script.record = record
    work = tempfile.mkdtemp(prefix="lumivane-review-batches-")
    server = serve()
    try:
        h, series = start_on_ct(program, work, server, make_ct_files, dump2dcm, SLICES)

        # A whole run: the first batch answers after two server errors.
        script(b0=["500", "500", "answer"])
        since = len(h.events)
        options = {"scope": "series", "instruction": "Look for nodules.", "windows": "current",
                   "mark": True, "measure": True, "report": False}
        started = h.ok("review_start", {"options": options, "seriesId": series["id"],
                                        "replacePrevious": False})
        assert (started["total"], started["message"]) == (SLICES, STARTED), started
        while h.wait_for_event("review-status")["busy"]:
            pass
        check_first_run(h, series, since)

        # A new review, whose first batch is paused by each failure in turn.
        script(b0=["hold"])
        Script.held.clear()
        h.ok("review_start", {"options": options, "seriesId": series["id"],
                              "replacePrevious": True})
        assert Script.held.wait(30)
        assert h.ok("review_pause") is None
        assert wait_idle(h)["error"] == ""
        Script.release.set()
        failing_run(h, INTERRUPTED, b0=["cut"] * 3)
        failing_run(h, UNFINISHED, b0=["error"] * 3)
        failing_run(h, UNACCOUNTED, b0=["wrong"] * 3)

        # A stream held open until the pause: the run ends at once, without error, and
        # keeps the batch saved before it. The stream would stay open for 30 s, so a bound
        # far below that shows the pause dropped it, however loaded the machine is.
        script(b2=["hold"])
        Script.held.clear()
        Script.release.clear()
        h.ok("review_resume")
        h.wait_for_event("review-status", lambda p: p["processed"] == 2)
        assert Script.held.wait(30)
        paused_at = time.monotonic()
        assert h.ok("review_pause") is None
        idle = wait_idle(h)
        took = time.monotonic() - paused_at
        assert took < 5, took
        assert (idle["error"], idle["phase"], idle["state"], idle["processed"]) == \
            ("", PAUSED, "paused", 2), idle
        checkpoint = h.ok("review_checkpoint")
        assert (checkpoint["status"], checkpoint["error"], checkpoint["cursor"]) == \
            ("paused", "", 2), checkpoint
        Script.release.set()

        # The resume sends the held batch again, with captures of its own.
        held = requests_of(2)[-1][0]
        assert h.ok("review_resume") == {"resumed": True, "completed": 2, "total": SLICES}
        idle = wait_idle(h)
        assert (idle["processed"], idle["error"]) == (5, VERDICT), idle
        again = requests_of(2)[-1]
        assert again[1] == "answer" and len(again[0]) == 2 and again[0] != held, again

        code, stderr = h.finish()
        assert code == 0, (code, stderr)
    finally:
        Script.release.set()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
