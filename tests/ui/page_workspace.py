#!/usr/bin/env python3
"""The user's work in the real program, on a display of Xvfb's: the seven mark tools
drawn on pydicom's CT_small.dcm (a line across 100 pixels among them), edited, undone,
redone and deleted, a key image and two notes, two viewports with the series list put
away; then the program again on the same data directory, which must show the same
screen, marks, values and notes, and once more with one saved mark cut short, which it
must name and let the user discard; a workspace backup restored into a fresh data
directory, and the program there showing the same marks and values; and marks on
the planes of a CT phantom's volume: kept on the acquired image (axial) or refused
(coronal); and two studies each shown again in its own layout, in one start and the next.

    xvfb-run -a page_workspace.py LUMIVANE PAGE PYDICOM_TEST_FILES PHANTOM_MAKER

LUMIVANE_KEEP_SCREENSHOTS=FOLDER keeps the picture of each act there (ACT.png).
"""

import math
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import zipfile

import pydicom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_end_to_end import run_act  # noqa: E402

TOOLS = ["Length", "Angle", "EllipticalROI", "Probe", "ArrowAnnotate", "Label", "NumberedPoint"]
KNOWN_PIXELS = 100  # the line's run across the image's columns
LABEL_CLEARANCE = 6  # CSS pixels from a point mark to its text


def main():
    program, page, pydicom_files, maker = sys.argv[1:5]
    work = tempfile.mkdtemp(prefix="lumivane-work-")
    try:
        ct = os.path.join(work, "ct")
        os.mkdir(ct)
        shutil.copy(os.path.join(pydicom_files, "CT_small.dcm"), ct)
        spacing = [float(v) for v in pydicom.dcmread(os.path.join(ct, "CT_small.dcm")).PixelSpacing]

        out = run_act(program, page, work, "marks", [ct])
        assert out["tools"] == TOOLS, out["tools"]
        records = {r["tool"]: r for r in out["records"]}
        assert sorted(records) == sorted(TOOLS), records.keys()
        # The line's stored ends lie KNOWN_PIXELS columns apart; its value is that
        # distance in millimetres, as the file's pixel spacing gives it.
        line = records["Length"]["points"]
        run = math.dist(line[0], line[1])
        assert abs(run - KNOWN_PIXELS * spacing[1]) < 0.25 * spacing[1], (run, spacing)
        values = {tool: value for tool, _, value in out["values"]}
        assert values["Length"] == "%s mm" % round(run, 2), (values["Length"], run)
        assert out["lengthDrawn"] == values["Length"], out
        assert out["lengthMoved"] != out["lengthDrawn"] and out["lengthUndone"] == out["lengthDrawn"], out
        assert values["Angle"].endswith("°") and abs(float(values["Angle"][:-1]) - 90) < 2, values["Angle"]
        assert values["EllipticalROI"].startswith("Area ") and "mm²" in values["EllipticalROI"], values
        assert "mean" in values["EllipticalROI"] and values["Probe"].endswith("HU"), values
        labels = {tool: label for tool, label, _ in out["values"]}
        assert labels["ArrowAnnotate"] == "Look here" and labels["Label"] == "Left lung", labels
        assert labels["NumberedPoint"] == "1", labels
        assert sorted(out["notes"]) == [["Note on the image", False], ["Note on the line", True]], out["notes"]
        assert len(out["keyImages"]) == 1, out["keyImages"]
        nav = out["navigation"]
        assert nav["screen"] == "viewer" and nav["split"] and not nav["sidebar"] and nav["inspector"], nav
        assert all(nav["slots"]), nav
        assert out["svgMarks"] == len(TOOLS), out["svgMarks"]

        again = run_act(program, page, work, "marksAgain", [os.path.join(work, "backup.zip")])
        assert again["screen"] == "viewer" and again["viewports"] == 2 and again["sidebarHidden"], again
        assert again["overlays"] == out["overlays"], (again["overlays"], out["overlays"])
        assert again["values"] == out["values"], (again["values"], out["values"])
        assert sorted(again["notes"]) == ["Note on the image", "Note on the line"], again["notes"]
        assert len(again["keyImages"]) == 1 and again["svgMarks"] == len(TOOLS), again
        assert again["backup"]["images"] == 1, again["backup"]
        with zipfile.ZipFile(os.path.join(work, "backup.zip")) as archive:
            assert archive.testzip() is None

        # One saved mark cut short in the library, as a write that never ended leaves it:
        # the program shows the others and names it, and its Discard removes it.
        library = sqlite3.connect(os.path.join(work, "data", "library.sqlite"))
        (damaged,) = library.execute("SELECT id FROM workspace_items WHERE section = 'annotations' "
                                     "ORDER BY rowid LIMIT 1").fetchone()
        with library:
            library.execute("UPDATE workspace_items SET body = substr(body, 1, length(body) / 2) "
                            "WHERE section = 'annotations' AND id = ?", (damaged,))
        library.close()
        cut = run_act(program, page, work, "damagedMark", [])
        # Named by its kind and the series it was made on (what still reads of the cut
        # record), not by an id that means nothing to the reader.
        assert cut["sentence"].startswith("A saved mark of series 1 (CT series 1), ") and \
            cut["sentence"].endswith(" could not be read and is left out.") and damaged not in cut["sentence"], cut
        assert cut["offer"] == "Discard" and cut["marks"] == len(TOOLS) - 1, cut
        assert cut["damagedAfter"] == [], cut
        library = sqlite3.connect(os.path.join(work, "data", "library.sqlite"))
        left = library.execute("SELECT id FROM workspace_items WHERE section = 'annotations'").fetchall()
        library.close()
        assert len(left) == len(TOOLS) - 1 and (damaged,) not in left, left

        restored = run_act(program, page, work, "restore", [os.path.join(work, "backup.zip")], "fresh")
        assert restored["restored"]["added"] == 1 and restored["restored"]["annotations"] == len(TOOLS), restored
        shown = run_act(program, page, work, "restored", [], "fresh")
        assert shown["values"] == out["values"], (shown["values"], out["values"])
        assert sorted(shown["notes"]) == ["Note on the image", "Note on the line"], shown["notes"]
        assert shown["svgMarks"] == len(TOOLS), shown

        phantom = os.path.join(work, "phantom")
        subprocess.run([sys.executable, maker, pydicom_files, phantom, "24"], check=True)
        out = run_act(program, page, work, "volumeMarks", [phantom], "planes")
        assert out["expected"] == [out["target"]], out
        assert out["toast"].startswith("Marks are kept on the acquired images") and out["kept"] == 1, out

        # Each study comes back in its own layout: the CT in two viewports without the
        # series list, the MR in one without the marks, in the same start and the next.
        mr = os.path.join(work, "mr")
        os.mkdir(mr)
        shutil.copy(os.path.join(pydicom_files, "MR_small.dcm"), mr)
        ct_layout = {"viewports": 2, "sidebar": False, "marks": True, "modalities": ["CT", "CT"]}
        mr_layout = {"viewports": 1, "sidebar": True, "marks": False, "modalities": ["MR"]}
        out = run_act(program, page, work, "layouts", [ct, mr], "layouts")
        assert out["mrFirst"]["viewports"] == 2, out["mrFirst"]
        assert out["ctAgain"] == ct_layout, out["ctAgain"]
        again = run_act(program, page, work, "layoutsAgain", [], "layouts")
        assert again["atStart"] == ct_layout, again["atStart"]
        assert again["mr"] == mr_layout, again["mr"]
        assert again["ct"] == ct_layout, again["ct"]

        # The probe's value and the point's number clear of their pixels, in a pane too
        # narrow for the probe's text beside its point and in a wide one.
        out = run_act(program, page, work, "pointLabels", [], "layouts")
        narrow, wide = out["gaps"]
        assert narrow["width"] < 138 < wide["width"], out["gaps"]  # Cornerstone's width for the probe's text
        assert all(gaps[t] >= LABEL_CLEARANCE for gaps in (narrow, wide) for t in ("Probe", "NumberedPoint")), out["gaps"]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
