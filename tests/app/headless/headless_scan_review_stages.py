#!/usr/bin/env python3
"""A whole scan review through lumivane-headless, over a 5-frame CT written with dump2dcm,
against the scripted Responses server of the batch test: the plan (whose two questions
came back under one id), the streamed batches, a question answered yes on images 2-3 and
no elsewhere, which forces a re-check whose bogus capture id does not stop its ruling,
the impression, the caliper on image 3 refined and verified on a zoomed crop, and the
report. The run is paused in the middle; the program is ended and started again, and a
resume finishes the review.

Every request's answer schema and every answer are written to RECORD_DIR, where a JSON
Schema validator checks the six of them afterwards.

    headless_scan_review_stages.py LUMIVANE_HEADLESS MAKE_CT_FILES DUMP2DCM RECORD_DIR
"""

import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import http.server

from headless_harness import Harness
import headless_scan_review_batches as fake
from headless_scan_review_batches import Script, script, stage_requests

SLICES, SIDE, SPACING = 5, 64, 0.683594
NODULE = "Is a nodule seen in the right lung?"
EFFUSION = "Is there a pleural effusion?"
RULING = "A 3 mm nodule is seen on images 2 and 3 of Series 3."
REPORT = "**Technique** CT, 5 images.\n\n**Findings** A nodule on images 2\u20133."
DONE = "Every planned image has been processed."
# The caliper as the batch places it on image 3, and as the crop's check re-places it.
MEASURED = [[0.45, 0.5], [0.55, 0.5]]
REFINED = [[0.4, 0.5], [0.6, 0.5]]


def image_answer(header, first):
    """Image 2 and 3 show the nodule, which is marked and measured on image 3."""
    shows = header["slice"] in (2, 3)
    answer = {"captureId": header["captureId"],
              "observation": "Nodule." if shows else "Clear lungs.", "marks": [],
              "measurements": [], "keyImage": None, "note": None,
              "checks": [{"id": "q1", "answer": "yes" if shows else "no",
                          "note": "Round opacity." if shows else "Lungs clear."},
                         {"id": "q2", "answer": "no", "note": "No fluid."}]}
    if header["slice"] == 3:
        answer["marks"] = [{"kind": "arrow", "label": "nodule", "points": [[0.5, 0.5], [0.6, 0.6]]}]
        answer["measurements"] = [{"kind": "length", "label": "nodule", "points": MEASURED}]
    return answer


def stage(name, body):
    if name == "scan_review_plan":
        # Two questions under one id: the program numbers them itself.
        return {"focus": "Lung nodules.", "lookFor": ["round opacities"],
                "reviewerInstructions": "Describe each image.", "markPolicy": "Mark nodules.",
                "checklist": [{"id": "q1", "question": NODULE}, {"id": "q1", "question": EFFUSION}]}
    if name == "scan_review_measure":
        request = json.loads(body["input"][0]["content"][0]["text"])
        if request["mode"] == "refine":
            return {"found": True, "points": REFINED, "label": "right lung nodule"}
        return {"found": request["mode"] == "verify", "points": request["previous"], "label": ""}
    if name == "scan_review_adjudication":
        return {"answer": "yes", "bestCaptureId": "not-a-capture-of-this-request",
                "explanation": RULING}
    if name == "scan_review_synthesis":
        return {"impression": "A right lung nodule on images 2-3.", "confidence": "moderate",
                "answers": [{"id": "q1", "answer": "yes", "basis": "Images 2 and 3."},
                            {"id": "q5", "answer": "no", "basis": "Not a question asked."}]}
    if name == "scan_review_report":
        return {"report": REPORT}
    raise AssertionError(name)


def user_texts(body):
    return [json.loads(p["text"]) for p in body["input"][0]["content"] if p["type"] == "input_text"]


def phases(h):
    return [e["payload"]["phase"] for e in h.events if e["name"] == "review-status"]


def start_program(program, data, port):
    return Harness(program, data, HALVORIX_AI_URL="http://127.0.0.1:%d/api/ai/v1" % port)


def check_review(h, series):
    checkpoint = h.ok("review_checkpoint")
    status = h.ok("review_status")
    assert (status["finished"], status["error"], status["phase"], checkpoint["status"]) == \
        (True, "", DONE, "complete"), status

    # The plan once; its questions numbered q1, q2 in every batch.
    [plan] = stage_requests("scan_review_plan")
    assert json.loads(plan["input"][0]["content"])["series"] == \
        [{"alias": "Series 3", "modality": "CT", "images": SLICES}], plan["input"]
    assert checkpoint["checklist"] == [{"id": "q1", "question": NODULE},
                                       {"id": "q2", "question": EFFUSION}], checkpoint
    assert checkpoint["plan"].startswith("Focus: Lung nodules.\nLook for: round opacities\n")
    for batch in stage_requests("scan_review_batch"):
        assert user_texts(batch)[0]["checklist"] == checkpoint["checklist"]

    # The disputed question re-checked on images 2, 3 (yes) and 1, 4, 5 (no).
    [recheck] = stage_requests("scan_review_adjudication")
    texts = user_texts(recheck)
    assert texts[0] == {"instruction": "Look for nodules.", "question": NODULE}, texts[0]
    assert [(t["slice"], t["priorAnswer"]) for t in texts[1:]] == \
        [(2, "yes"), (3, "yes"), (1, "no"), (4, "no"), (5, "no")], texts
    # The verdict: the model's answer for q1 with the ruling, none for q2, q5 dropped.
    verdict = checkpoint["verdict"]
    assert (verdict["impression"], verdict["confidence"]) == \
        ("A right lung nodule on images 2-3.", "moderate"), verdict
    [q1, q2] = verdict["answers"]
    assert (q1["id"], q1["answer"], q1["basis"], q1["ruling"]) == \
        ("q1", "yes", "Images 2 and 3.", RULING), q1
    assert [r["slice"] for r in q1["yes"]] == [2, 3] and [r["slice"] for r in q1["no"]] == [1, 4, 5]
    assert (q2["id"], q2["answer"], q2["basis"], q2["ruling"], len(q2["no"])) == \
        ("q2", "unclear", "", None, 5), q2
    [synthesis] = stage_requests("scan_review_synthesis")
    tallies = json.loads(synthesis["input"][0]["content"])["tallies"]
    assert tallies[0]["ruling"] == {"answer": "yes", "explanation": RULING}, tallies

    # The caliper of image 3: its ends projected into the crop, re-placed, verified.
    refine, verify = stage_requests("scan_review_measure")
    asked = user_texts(refine)[0]
    assert (asked["mode"], asked["slice"], asked["label"]) == ("refine", 3, "nodule"), asked
    # Three times the whole-frame scale, centred on the caliper.
    for (x, y), (ex, ey) in zip(asked["previous"], [[0.35, 0.5], [0.65, 0.5]]):
        assert abs(x - ex) < 0.01 and abs(y - ey) < 0.01, asked["previous"]
    assert user_texts(verify)[0]["mode"] == "verify"
    assert user_texts(verify)[0]["previous"] == REFINED
    [measurement] = [m for b in checkpoint["batches"] for m in b["measurements"]]
    assert (measurement["slice"], measurement["label"], measurement["refined"],
            measurement["unit"]) == (3, "right lung nodule", True, "mm"), measurement
    side = SIDE * SPACING
    assert abs(measurement["value"] - side / 3 * 0.2) < 0.05, measurement
    workspace = h.ok("workspace_load")
    [caliper] = [a for a in workspace["annotations"] if a["id"] == measurement["annotationId"]]
    assert caliper["label"] == "AI: right lung nodule", caliper
    assert abs(math.dist(caliper["points"][0], caliper["points"][1]) - measurement["value"]) < 0.01

    # The report, in the checkpoint and not among the workspace's reports.
    assert checkpoint["report"] == REPORT, checkpoint["report"]
    [report] = stage_requests("scan_review_report")
    sent = json.loads(report["input"][0]["content"])
    assert (sent["markCount"], len(sent["observations"]), len(sent["measurements"])) == \
        (2, SLICES, 1), sent
    assert sent["verdict"].startswith("Impression (moderate confidence): A right lung nodule"), sent
    assert "Images disagreed (yes on 2, no on 3); ruling: " + RULING in sent["verdict"], sent


def main():
    program, make_ct_files, dump2dcm, record = sys.argv[1:5]
    shutil.rmtree(record, ignore_errors=True)
    os.makedirs(record)
    Script.record = record
    Script.image_answer = staticmethod(image_answer)
    Script.stage = staticmethod(stage)
    work = tempfile.mkdtemp(prefix="lumivane-review-stages-")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), fake.Responses)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    data = os.path.join(work, "data")
    try:
        ct = os.path.join(work, "ct")
        subprocess.run([make_ct_files, dump2dcm, ct, str(SLICES), str(SIDE)], check=True)
        h = start_program(program, data, server.server_port)
        h.ok("import_paths", {"paths": [ct]})
        [study] = h.ok("list_studies")
        [series] = study["series"]
        for name, value in [("AI_MODE", "cloud"), ("VELTRA_PROVIDER", "halvorix"),
                            ("HALVORIX_API_KEY", "hx-test")]:
            h.ok("settings_put", {"name": name, "value": value})

        # Paused while the second batch is asked, then the program ends.
        script(b2=["hold"])
        options = {"scope": "series", "instruction": "Look for nodules.", "windows": "current",
                   "mark": True, "measure": True, "report": True}
        h.ok("review_start", {"options": options, "seriesId": series["id"],
                              "replacePrevious": False})
        assert Script.held.wait(30)
        assert h.ok("review_pause") is None
        idle = h.wait_for_event("review-status", lambda p: not p["busy"])
        assert (idle["processed"], idle["error"], idle["state"]) == (2, "", "paused"), idle
        assert "AI is planning the review\u2026" in phases(h), phases(h)
        code, stderr = h.finish()
        assert code == 0, (code, stderr)
        Script.release.set()

        # Started again: the resume takes up the paused batch and runs every later stage.
        h = start_program(program, data, server.server_port)
        assert h.ok("review_resume") == {"resumed": True, "completed": 2, "total": SLICES}
        while h.wait_for_event("review-status")["busy"]:
            pass
        seen = phases(h)
        expected = ["AI is re-measuring findings on zoomed views\u2026",
                    "AI is weighing the evidence from every image\u2026",
                    "Images disagreed on \"%s\" (2 yes, 3 no). AI is re-checking a sample\u2026"
                    % NODULE,
                    "AI is writing the impression from every image\u2026",
                    "AI is drafting the report\u2026", DONE]
        at = [seen.index(p) for p in expected]
        assert at == sorted(at), seen
        assert "AI is planning the review\u2026" not in seen, seen
        check_review(h, series)
        code, stderr = h.finish()
        assert code == 0, (code, stderr)
    finally:
        Script.release.set()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
