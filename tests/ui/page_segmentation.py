#!/usr/bin/env python3
"""Anatomy segmentation in the real program, on a display of Xvfb's, against the test
segmentation service on 127.0.0.1 (tests/app/segmentation/fake_segmentation_service.py,
which answers a sphere as the liver on the grid it is sent) and the test screening
service (tests/app/segmentation/fake_orvex_service.py, told to answer two spheres as the
spleen and the liver): on a CT phantom (tests/core/segmentation/make_ct_series.py) the
user chooses structures, runs, follows the status and cancels; runs again to the end and
reads the measurements, each image a link to it; sees the overlay over the stack (against
the /anatomy route's mask) and over the three planes (against the sphere), hides and
shows it, turns and zooms the surface in the 3D view; screens the abdomen, an organ
outlined where it is largest, and opens an MR's study from the Library over MPR (its
planes only, none of the CT's outline left, nothing of the CT's in the anatomy panel),
and again while a segmentation of the CT runs, whose result is shown back on the CT;
opens the series again to both saved results; in a new start sees the saved structures
drawn with the panel closed, and is told why a run stopped when local mode is chosen,
also after opening another study meanwhile;
segments the liver of a CT of 300 images of 512 x 512 and shows and closes it over the
stack and the planes and its surface five times, the web process's memory after each
round within 20 % of its level after the first and cine's rate kept; on this
computer without a model, is told what can be done, until Cloud is chosen again; and
asks the assistant (a credits gateway on 127.0.0.1 and the back end's scripted decisions
service) to show the liver, the liver in 3D and the whole scan in 3D, and to screen the
abdomen; and, its saved segmentation's row damaged, still sees the screening, is told
which record was left out and discards it.

    xvfb-run -a page_segmentation.py LUMIVANE PAGE SEGMENTATION_SERVICE ORVEX_SERVICE SERIES_MAKER DECISIONS_SERVER

LUMIVANE_KEEP_SCREENSHOTS=FOLDER keeps the pictures of each act.
"""

import json
import math
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.request

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "page"))
from acts import segmentation, viewer_input  # noqa: E402
from page_end_to_end import run_act  # noqa: E402
from page_navigator import DecisionsServer  # noqa: E402
from scripted_responses import ScriptedResponses  # noqa: E402

KEY = "hk-test-" + "segmentation"

TOKEN = "page-token"
CENTRE, RADIUS = (3.0, 8.0, 55.0), 20.0
LARGE_SIZE, LARGE_SLICES = 512, 300  # the session's CT: 150 MiB of voxels
SPHERES = [[1, "spleen", "Spleen", [12, 10, 70, 10]], [2, "liver", "Liver", [-8, 5, 40, 9]]]
FINDINGS = [{"id": "spleen_splenomegaly", "organ": "spleen", "organName": "Spleen", "finding": "Splenomegaly", "score": 0.91},
            {"id": "liver_steatosis", "organ": "liver", "organName": "Liver", "finding": "Hepatic steatosis", "score": 0.62},
            {"id": "liver_lesion", "organ": "liver", "organName": "Liver", "finding": "Liver lesion", "score": 0.18}]
CT_STRUCTURES = (["liver", "pancreas", "spleen", "kidney_left", "kidney_right", "aorta", "autochthon_left",
                  "autochthon_right"] + ["vertebrae_%s%d" % (p, i) for p, n in (("C", 7), ("T", 12), ("L", 5))
                                         for i in range(1, n + 1)] + ["sacrum"])


def start_service(args, work, name):
    port_file = os.path.join(work, name + ".port")
    child = subprocess.Popen([sys.executable, *args[:1], port_file, *args[1:]])
    for _ in range(400):
        if os.path.exists(port_file):
            with open(port_file) as f:
                return child, "http://127.0.0.1:" + f.read().strip()
        time.sleep(0.05)
    child.kill()
    raise AssertionError("the %s service did not start" % name)


def control(url, body):
    request = urllib.request.Request(url + "/control", data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    urllib.request.urlopen(request, timeout=30).read()


def mr_copy(series, work):
    """The CT series again as an MR of its own study, which the screening refuses."""
    import pydicom
    from pydicom.uid import generate_uid
    folder = os.path.join(work, "mr")
    os.mkdir(folder)
    study, uid = generate_uid(), generate_uid()
    for name in sorted(os.listdir(series)):
        ds = pydicom.dcmread(os.path.join(series, name))
        ds.Modality, ds.StudyInstanceUID, ds.SeriesInstanceUID = "MR", study, uid
        ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
        ds.save_as(os.path.join(folder, name))
    return folder


def main():
    program, page, service, orvex_service, maker, decisions_program = sys.argv[1:7]
    work = tempfile.mkdtemp(prefix="lumivane-seg-")
    children = []
    try:
        series = os.path.join(work, "ct")
        subprocess.run([sys.executable, maker, series], check=True, stdout=subprocess.DEVNULL)
        child, seg_url = start_service([service, TOKEN, ",".join(map(str, CENTRE)), str(RADIUS)], work, "segmentation")
        children.append(child)
        # No token: the screening is asked without an Authorization header.
        child, orvex_url = start_service([orvex_service, "-", ",".join(map(str, CENTRE)), str(RADIUS)], work, "orvex")
        children.append(child)
        control(orvex_url, {"spheres": SPHERES, "findings": FINDINGS})
        folders = [series, seg_url, TOKEN, ",".join(map(str, CENTRE)), str(RADIUS), orvex_url]

        # The service holds its answer long enough for the user to cancel.
        control(seg_url, {"delay": 60})
        out = run_act(program, page, work, "segmentationCancel", folders, data="seg")
        segmentation.check_cancel(out, CT_STRUCTURES)
        control(seg_url, {"delay": 0})
        table = run_act(program, page, work, "segmentationTable", folders, data="seg")
        segmentation.check_table(table, 4 / 3 * math.pi * RADIUS ** 3 / 1000)
        out = run_act(program, page, work, "segmentationShown", folders, data="seg")
        segmentation.check_shown(out, CENTRE, RADIUS, table["rows"])
        # The service holds its answer while the user opens another study.
        control(seg_url, {"delay": 6})
        mr = mr_copy(series, work)
        out = run_act(program, page, work, "segmentationScreen", folders + [mr], data="seg")
        control(seg_url, {"delay": 0})
        segmentation.check_screen(out)
        out = run_act(program, page, work, "segmentationReopened", folders, data="seg")
        segmentation.check_reopened(out)
        # The service holds its answer until local mode stops the run.
        control(seg_url, {"delay": 60})
        out = run_act(program, page, work, "segmentationLocalStop", folders + [mr], data="seg")
        control(seg_url, {"delay": 0})
        segmentation.check_local_stop(out)
        # A session on a CT as large as a reader's, whose volume the collector would not
        # free between rounds, in a library of its own.
        large = os.path.join(work, "ct-large")
        subprocess.run([sys.executable, maker, large, "--size", str(LARGE_SIZE), "--slices", str(LARGE_SLICES)], check=True,
                       stdout=subprocess.DEVNULL)
        out = run_act(program, page, work, "segmentationSession", [large] + folders[1:] + [str(LARGE_SLICES)], data="seg-large",
                      on_log=viewer_input.on_log, timeout=600)
        segmentation.check_session(out)
        script_file = os.path.join(work, "decisions.json")
        with open(script_file, "w") as f:
            json.dump(segmentation.ASSISTANT_SCRIPT, f)
        with DecisionsServer(decisions_program, script_file) as decisions, \
                ScriptedResponses([("responses_answer.sse", "whole")], decisions=decisions.url) as gateway:
            out = run_act(program, page, work, "segmentationAssistant", folders + [gateway.url, KEY], data="seg")
            asked = [d["state"]["message"] for d in gateway.decision_requests]
        segmentation.check_assistant(out)
        assert asked == list(segmentation.ASSISTANT_SCRIPT), asked
        # The saved segmentation's row cut short in the catalogue, as a faulty disk leaves it.
        with sqlite3.connect(os.path.join(work, "seg", "library.sqlite")) as db:
            (cut,) = db.execute("SELECT id FROM workspace_items WHERE section = 'segmentations'").fetchone()
            damaged = db.execute("UPDATE workspace_items SET body = substr(body, 1, length(body) / 2) "
                                 "WHERE section = 'segmentations'").rowcount
        assert damaged == 1, damaged
        out = run_act(program, page, work, "segmentationSavedUnreadable", folders, data="seg")
        # Named by its kind and its series, not by an id that means nothing to the reader.
        assert out["sentence"] == \
            "A saved segmentation of series 1 (CT series 1), CT study could not be read and is left out.", out
        assert cut not in out["sentence"], out
        assert out["offer"] == "Discard" and out["organs"] > 0 and out["structures"] == 0, out
        assert not out["failure"] and out["damagedAfter"] == [], out
        assert out["typed"] == {"value": "mri", "focused": True, "panesKept": True, "sendReached": True}, out["typed"]
    finally:
        for child in children:
            child.kill()
            child.wait()
        shutil.rmtree(work, ignore_errors=True)
    print("ok")

if __name__ == "__main__":
    main()
