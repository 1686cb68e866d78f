"""What the library's acts found: an import by a drop, its progress and summary, the
care of the studies (an import cancelled, an export, a removal asked in the page's own
dialog), and the page's one message area."""

import re
import zipfile

DROP_REFUSED = "The drop did not say where those files are; use Import files… or Import folder… instead."


def check_library(out, added, phantom_slices):
    """The notice, the import of `added` images with its one issue, and the thumbnails."""
    assert out["noticeText"] == "For research use only", out
    assert out["progress"] and not out.get("panelBesideSummary"), out
    assert out["progress"][-1]["current"] == out["progress"][-1]["total"], out["progress"]
    assert out["summary"] == "%d images added, 1 file not imported." % added, out
    assert len(out["issues"]) == 1 and out["issues"][0][0].endswith("rtplan.dcm"), out["issues"]
    assert out["issues"][0][1], out["issues"]
    assert out["thumbs"] and all(w == 192 for w in out["thumbs"]), out["thumbs"]
    assert any("Quadrant phantom · %d images" % phantom_slices in c for c in out["captions"]), out
    assert out["warmUpLeft"] == 0, out


def check_manage(out, exported):
    """An import cancelled, the export written to `exported`, a removal refused then done."""
    # The panel the user cancels from shows how far the import has come.
    assert re.fullmatch(r"Reading DICOM images: \d+ of \d+", out["progressText"]), out
    assert out["cancelSummary"] == "Cancelled.", out
    assert out["imagesAfterCancel"] == out["imagesBefore"], out
    assert out["exportToast"] == "The study was exported.", out
    with zipfile.ZipFile(exported) as archive:
        assert archive.testzip() is None and archive.namelist(), archive.namelist()
    assert re.fullmatch(r"Remove .+ from the library\? Its images and its workspace items are deleted\.", out["question"]), out
    # It names the study, not only its patient, who may have others.
    study = out["removed"]
    assert study["description"] and len(study["date"]) == 8, study
    date = "%s-%s-%s" % (study["date"][:4], study["date"][4:6], study["date"][6:])
    assert out["question"].startswith('Remove the study "%s" of %s (' % (study["description"], date)), (out["question"], study)
    assert out["questionFocus"] == "Cancel", out["questionFocus"]
    assert out["keptAfterNo"] is True, "the study went without a yes"
    assert out["removeToast"] == "The study was removed.", out
    assert out["studiesAfter"] == [s for s in out["studiesBefore"] if s != out["exported"]], out


def check_messages(out):
    """Failures of two actions stacked, a failure again shown once, an action's old
    failure gone when it runs again, a message closed, information gone by itself."""
    refused = {"text": "This file is not a Lumivane backup.", "kind": "error", "area": "banners"}
    dropped = {"text": DROP_REFUSED, "kind": "error", "area": "banners"}
    assert out["twoFailures"] == [dropped, refused], out["twoFailures"]
    assert out["failureAgain"] == [refused, dropped], out["failureAgain"]
    assert out["afterImport"] == [refused], out["afterImport"]
    assert out["afterCancelledRestore"] == [] and out["beforeClose"] == 1 and out["afterClose"] == [], out
    assert out["exported"] == [{"text": "The study was exported.", "kind": "info", "area": "banners"}], out["exported"]
    assert out["later"] == [], out["later"]


def check_typed_folder(out, images):
    """The folder typed into the files dialog imported whole; the backup's dialog showed
    (x_input's "window" step waited for it by its title) and was cancelled."""
    assert out["summary"] == "%d images added." % images and not out["toasts"], out
    assert out["backupCancelled"], out
