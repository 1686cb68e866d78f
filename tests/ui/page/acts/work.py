"""What the acts of the workspace files found: a backup, an encrypted share of one study
chosen by None and its box, with its key shown once, the backup restored and the share
opened in empty libraries."""

import json
import re
import zipfile


def check_files(out, backup, shared):
    """The backup at `backup` and the share at `shared`, its key shown once and never logged."""
    assert out["cancelKeptDialog"] and not out["cancelNoticeShown"], out
    assert out["backupChoices"] == len(out["studies"]) and out["backupDialogClosed"], out
    assert out["backupNotice"] == "The workspace was backed up: %d studies, %d images." % (
        len(out["studies"]), out["images"]), out["backupNotice"]
    with zipfile.ZipFile(backup) as archive:
        assert archive.testzip() is None
        manifest = json.loads(archive.read("lumivane-workspace.json"))
        assert manifest["workspace"]["reports"] == out["reports"], manifest["workspace"]["reports"]
        assert len(manifest["files"]) == out["images"], len(manifest["files"])
    assert out["noneChosen"] == {"ticked": [], "saveOn": False}, out["noneChosen"]
    assert out["allChosen"] == out["studies"], out["allChosen"]
    assert out["oneChosen"] == {"ticked": [out["phantomStudy"]], "saveOn": True}, out["oneChosen"]
    assert re.fullmatch(r"[A-Za-z0-9_-]{43}", out["key"]), out["key"]
    assert out["keyText"] == "The workspace was encrypted: 1 study, %d images." % out["phantomImages"], out
    with open(shared, "rb") as f:
        assert f.read(8) == b"LVSHARE\0"
    assert out["shareNotice"] == out["keyText"] + " The key was shown once.", out["shareNotice"]
    assert not out["keyLeft"], "the key stayed in the page"
    assert out["key"] not in out["_stderr"], "the key was logged"
    assert out["copyStatus"] == "The key is on the clipboard.", out["copyStatus"]
    assert [c["text"] for c in out["_clipboard"]] == [out["key"]], "the key read back is not the one shown"


def reports_in(files, studies):
    """How many reports with a text or an observation the backed-up studies `studies` hold."""
    return sum(1 for r in files["reports"] if r["studyUID"] in studies and (r["text"].strip() or r["observations"]))


def plural(count, word):
    return "%d %s%s" % (count, word, "" if count == 1 else "s")


def check_restore_backup(out, files):
    """A file that is no archive refused, then the backup of `files` (check_files' act) restored."""
    assert out["refused"] == "This file is not a Lumivane backup.", out["refused"]
    assert out["refusedStudies"] == 0, out
    reports = reports_in(files, files["studies"])
    assert out["notice"] == "Workspace restored: %d images added; 0 annotations, 0 key images, 0 notes, %s." % (
        files["images"], plural(reports, "report")), out["notice"]
    assert sorted(out["studies"]) == sorted(files["studies"]) == sorted(out["shownStudies"]), out
    assert out["images"] == files["images"], out
    assert out["reports"] == files["reports"], out["reports"]
    assert out["reportShown"] == [o["text"] for o in files["reports"][0]["observations"]], out["reportShown"]


def check_open_shared(out, files):
    """A key cut short refused, then the share of `files` opened with the whole key."""
    assert out["emptyKeyOff"] is True, out
    assert out["shortKey"] == "This workspace key is incomplete. Ask its creator for the full key.", out["shortKey"]
    reports = reports_in(files, [files["phantomStudy"]])
    assert out["notice"] == "Shared workspace opened: %d images added; 0 annotations, 0 key images, 0 notes, %s." % (
        files["phantomImages"], plural(reports, "report")), out["notice"]
    assert out["studies"] == [files["phantomStudy"]] and out["images"] == files["phantomImages"], out
    assert out["reports"] == files["reports"], out["reports"]
    assert not out["keyLeft"], "the key stayed in the page"
    assert files["key"] not in out["_stderr"], "the key was logged"
