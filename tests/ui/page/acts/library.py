"""What the library's acts found: an import by a drop, its progress and summary, and
the care of the studies (an import cancelled, an export, a removal)."""

import zipfile


def check_library(out, added, phantom_slices):
    """The notice, the import of `added` images with its one issue, and the thumbnails."""
    assert out["noticeText"] == "For research use only", out
    assert out["progressShown"] and out["progress"], out
    assert out["progress"][-1]["current"] == out["progress"][-1]["total"], out["progress"]
    assert out["summary"] == "%d images added, 1 file not imported." % added, out
    assert len(out["issues"]) == 1 and out["issues"][0][0].endswith("rtplan.dcm"), out["issues"]
    assert out["issues"][0][1], out["issues"]
    assert out["thumbs"] and all(w == 192 for w in out["thumbs"]), out["thumbs"]
    assert any("Quadrant phantom · %d images" % phantom_slices in c for c in out["captions"]), out


def check_manage(out, exported):
    """An import cancelled, the export written to `exported`, a removal refused then done."""
    assert out["cancelled"] and out["cancelSummary"] == "Cancelled.", out
    assert out["imagesAfterCancel"] == out["imagesBefore"], out
    assert out["exportToast"] == "The study was exported.", out
    with zipfile.ZipFile(exported) as archive:
        assert archive.testzip() is None and archive.namelist(), archive.namelist()
    assert out["keptAfterNo"] is True, "the study went without a yes"
    assert out["removeToast"] == "The study was removed.", out
    assert out["studiesAfter"] == [s for s in out["studiesBefore"] if s != out["exported"]], out
