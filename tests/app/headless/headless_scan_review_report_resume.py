#!/usr/bin/env python3
"""A scan review whose report fails, resumed for the report alone, through
lumivane-headless over a 9-frame CT in two windows, against the scripted Responses
server of the batch test on 127.0.0.1.

The answers leave the observations of images 4 and 7 empty, and measure on five images;
the verify check of every caliper and the first report answer status 500. The impression
and both report requests still carry all 18 observations, empty ones included, since
they fit; the resume drafts the report without sending a caliper check, so nothing the
verdict was made from changes after it.

    headless_scan_review_report_resume.py LUMIVANE_HEADLESS MAKE_CT_FILES DUMP2DCM
"""

import json
import shutil
import sys
import tempfile

import headless_scan_review_batches as fake
from headless_scan_review_batches import SERVER_ERROR, Script, stage_requests

SLICES = 9
EMPTY = (4, 7)  # images whose answers observe nothing
MEASURED = (1, 2, 3, 5, 6)  # images measured, in their soft-tissue capture
REPORT = "**Technique** CT, 9 images."
DONE = "Every planned image has been processed."


def image_answer(header, first):
    answer = {"captureId": header["captureId"],
              "observation": "" if header["slice"] in EMPTY else "Clear lungs.",
              "marks": [], "measurements": [], "keyImage": None, "note": None,
              "checks": [{"id": "q1", "answer": "no", "note": "No nodule."}]}
    if header["slice"] in MEASURED and header["window"]["name"] == "Soft tissue":
        answer["measurements"] = [{"kind": "length", "label": "vessel",
                                   "points": [[0.45, 0.5], [0.55, 0.5]]}]
    return answer


class Stages:
    report_failures = 1  # report answers that fail before one is drafted

    @staticmethod
    def answer(name, body):
        if name == "scan_review_plan":
            return fake.default_stage(name, body)
        if name == "scan_review_measure":
            request = json.loads(body["input"][0]["content"][0]["text"])
            if request["mode"] == "verify":
                return SERVER_ERROR
            return {"found": True, "points": [[0.4, 0.5], [0.6, 0.5]], "label": ""}
        if name == "scan_review_synthesis":
            return {"impression": "No nodule.", "confidence": "high",
                    "answers": [{"id": "q1", "answer": "no", "basis": "Images 1 to 9."}]}
        if name == "scan_review_report":
            if Stages.report_failures:
                Stages.report_failures -= 1
                return SERVER_ERROR
            return {"report": REPORT}
        raise AssertionError(name)


def user_json(body):
    return json.loads(body["input"][0]["content"])


def run_to_idle(h):
    while h.wait_for_event("review-status")["busy"]:
        pass
    return h.ok("review_status"), h.ok("review_checkpoint")


def main():
    program, make_ct_files, dump2dcm = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="lumivane-review-report-resume-")
    Script.record = work
    Script.image_answer = staticmethod(image_answer)
    Script.stage = staticmethod(Stages.answer)
    server = fake.serve()
    try:
        h, series = fake.start_on_ct(program, work, server, make_ct_files, dump2dcm, SLICES)

        options = {"scope": "series", "instruction": "Look for nodules.",
                   "windows": "lung-soft", "mark": True, "measure": True, "report": True}
        h.ok("review_start", {"options": options, "seriesId": series["id"],
                              "replacePrevious": False})
        status, checkpoint = run_to_idle(h)
        assert (status["error"], checkpoint["status"]) == \
            (checkpoint["error"], "paused"), (status, checkpoint)
        assert checkpoint["error"], checkpoint
        assert checkpoint["verdict"]["impression"] == "No nodule.", checkpoint
        observations = [o for b in checkpoint["batches"] for o in b["observations"]]
        assert len(observations) == 2 * SLICES, observations
        assert sum(o["text"] == "" for o in observations) == 2 * len(EMPTY), observations
        # Each caliper refined, its verify check failed: left as the batch made it.
        checks = stage_requests("scan_review_measure")
        assert len(checks) == 2 * len(MEASURED), len(checks)

        # Every observation reaches the impression, empty ones included.
        [synthesis] = stage_requests("scan_review_synthesis")
        assert user_json(synthesis)["observations"] == \
            [{"series": o["series"], "slice": o["slice"], "text": o["text"]}
             for o in observations], user_json(synthesis)["observations"]

        # The resume drafts the report alone.
        assert h.ok("review_resume")["resumed"] is True
        status, checkpoint = run_to_idle(h)
        assert (status["error"], status["phase"], checkpoint["status"], checkpoint["report"]) == \
            ("", DONE, "complete", REPORT), (status, checkpoint)
        assert len(stage_requests("scan_review_measure")) == len(checks), \
            "a report-only resume sent caliper checks"
        assert len(stage_requests("scan_review_synthesis")) == 1
        for report in stage_requests("scan_review_report"):
            sent = user_json(report)["observations"]
            assert [(o["slice"], o["window"], o["text"]) for o in sent] == \
                [(o["slice"], o["window"], o["text"]) for o in observations], sent
        code, stderr = h.finish()
        assert code == 0, (code, stderr)
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
