#!/usr/bin/env python3
"""The page in the real program, on a display of Xvfb's: starts of the program on one
data directory (and two fresh ones for a restore and a shared workspace), each a test
start whose script (page_end_to_end.js) plays one act as a user would: the library (the
research-use notice, a drop of pydicom's files and a CT phantom series, the progress,
the summary with its issue, the thumbnails), the viewer (the stack against the back
end's frame values: opening window, CT preset, wheel, key, slider, window by dragging;
the tag inspector), two viewports and MPR (and the reason of a series that forms no
volume), the three planes (each picture whole in its canvas after every change of the
layout; the patient's directions at the edges, flipped and turned; the axial plane's
numbers those of the acquired images), the settings (a choice, a secret never shown),
the image saved as a PNG (decoded here against what the viewport showed), the report
panel, the viewer with its panels open in a 1440x900 and a 1280x800 window, the
workspace files (a backup, an encrypted share with its key shown once, the backup
restored into an empty library, the share opened in another with a key cut short and
then whole), and the care of the library (an import cancelled, an export, a removal
refused then done); then reading as a new user does, on a CT of 120 images and an MR in
a library of their own (a probe's value against the back end's; the viewer shown again
after the library; a window preset from its list; a series
opened over another; an ellipse's statistics; one of
the three planes given the whole viewer).

    xvfb-run -a page_end_to_end.py LUMIVANE TEST_SCRIPT PYDICOM_TEST_FILES PHANTOM_MAKER

LUMIVANE_KEEP_SCREENSHOTS=FOLDER keeps the picture of each act there (ACT.png, and
ACT-NAME.png for the pictures an act takes on the way). What the page copies (the report,
the share key) is read back from the display's clipboard with xclip.
"""

import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "window"))
from window_end_to_end import read_png_rgb  # noqa: E402

PYDICOM_FILES = ["CT_small.dcm", "MR_small.dcm", "JPEG2000.dcm", "SC_rgb_rle.dcm", "rtplan.dcm"]
PHANTOM_SLICES = 24
PHASED_SLICES, PHASES = 8, 3
CANCELLED_SLICES = 1500  # an import whose first progress report comes long before its end
CLIPBOARD_REQUEST = "lumivane-test: read the clipboard"
GREY_TOLERANCE = 2  # the viewport's interpolation and float window against DICOM's
EDGE_TOLERANCE = 2  # canvas pixels: half a voxel's rounding at the picture's edges
# The letters of an axial CT view as opened, flipped horizontally, then turned right.
AXIAL_LETTERS = [{"top": "A", "right": "L", "bottom": "P", "left": "R"},
                 {"top": "A", "right": "R", "bottom": "P", "left": "L"},
                 {"top": "L", "right": "A", "bottom": "R", "left": "P"}]
# The window sizes of common laptop screens the viewer must fit, its panels open.
PANEL_SIZES = [[1440, 900], [1280, 800]]
MIN_PICTURE = 450  # CSS pixels of the viewport's canvas each way, with every panel open
READING_SLICES = 120
TEXT_NEAR = 40  # CSS pixels from a line's end to its text, as Cornerstone puts it
PLANE_LETTERS = [AXIAL_LETTERS[0],
                 {"top": "H", "right": "L", "bottom": "F", "left": "R"},
                 {"top": "H", "right": "P", "bottom": "F", "left": "A"}]


def run_act(program, script, work, act, folders, data="data"):
    test_script = os.path.join(work, act + ".js")
    with open(test_script, "w") as f:
        f.write("const LUMIVANE_TEST = %s;\n" % json.dumps({"act": act, "folders": folders}))
        with open(script) as body:
            f.write(body.read())
    shot = os.path.join(work, act + ".png")
    env = dict(os.environ, LUMIVANE_DATA_DIR=os.path.join(work, data), LUMIVANE_SECRETS="file",
               XDG_DATA_HOME=os.path.join(work, "xdg-data"),
               XDG_CACHE_HOME=os.path.join(work, "xdg-cache"))
    env.pop("LUMIVANE_SCRIPT", None)
    child = subprocess.Popen([program, "--test-script", test_script, "--test-screenshot", shot],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True,
                             start_new_session=True)
    # The page asks for the clipboard on its standard error, while the program holds it.
    clipboard, streams = [], {}

    def drain(name, stream):
        lines = []
        for line in stream:
            lines.append(line)
            if name == "stderr" and line.rstrip("\n") == CLIPBOARD_REQUEST:
                clipboard.append(read_clipboard())
        streams[name] = "".join(lines)

    readers = [threading.Thread(target=drain, args=(name, getattr(child, name))) for name in ("stdout", "stderr")]
    for reader in readers:
        reader.start()
    try:
        child.wait(timeout=300)
        finished = True
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, 9)
        child.wait()
        finished = False
    for reader in readers:
        reader.join()
    stdout, stderr = streams["stdout"], streams["stderr"]
    if not finished:
        raise AssertionError("act %s did not finish:\n%s%s" % (act, stdout, stderr))
    assert child.returncode == 0, (act, child.returncode, stdout, stderr)
    lines = [l for l in stdout.splitlines() if l.startswith("lumivane-test: ")]
    assert len(lines) == 1, (act, stdout, stderr)
    out = json.loads(lines[0][len("lumivane-test: "):])
    assert "error" not in out, (act, out, stderr)
    keep = os.environ.get("LUMIVANE_KEEP_SCREENSHOTS")
    if keep:
        os.makedirs(keep, exist_ok=True)
        for name in os.listdir(work):
            if name == act + ".png" or (name.startswith(act + "-") and name.endswith(".png")):
                shutil.copy(os.path.join(work, name), os.path.join(keep, name))
    out["_stderr"] = stderr
    out["_clipboard"] = clipboard
    return out


def read_clipboard():
    """The clipboard's text and HTML as another program on the display reads them."""
    xclip = shutil.which("xclip")
    assert xclip, "xclip reads the clipboard back (scripts/debian-packages.txt)"
    forms = {}
    for name, target in (("text", "UTF8_STRING"), ("html", "text/html")):
        read = subprocess.run([xclip, "-o", "-selection", "clipboard", "-t", target], capture_output=True, timeout=60)
        forms[name] = read.stdout.decode() if read.returncode == 0 else None
    return forms


def png_chunks(path):
    """The chunk kinds of a PNG in file order, each CRC checked, and its text chunks."""
    with open(path, "rb") as f:
        data = f.read()
    pos, order, texts = 8, [], {}
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc, = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert crc == zlib.crc32(kind + body), kind
        order.append(kind)
        if kind == b"tEXt":
            keyword, text = body.split(b"\0", 1)
            texts[keyword.decode()] = text.decode("latin-1")
        pos += 12 + length
    return order, texts


def assert_shows_frame(check, what):
    """The greys at the four quadrant centres match the frame's values in the window."""
    shown, expected = check["shown"], check["expected"]
    assert all(abs(a - b) <= GREY_TOLERANCE for a, b in zip(shown, expected)), (what, check)


def assert_whole_and_fitted(fit):
    """Each picture lies inside its canvas and fills it along one side."""
    for box in fit["boxes"]:
        t = EDGE_TOLERANCE
        inside = (box["left"] >= -t and box["top"] >= -t and box["right"] <= box["width"] + t
                  and box["bottom"] <= box["height"] + t)
        filled = max((box["right"] - box["left"]) / box["width"],
                     (box["bottom"] - box["top"]) / box["height"]) >= 0.97
        assert inside and filled and box["canvasInPane"], (fit["step"], box)


def assert_letters(shown, expected, what):
    """The letters are the expected ones, each where its direction points on the canvas."""
    assert shown["letters"] == expected, (what, shown)
    assert all(shown["towards"][edge] == edge for edge in expected), (what, shown)


def overlaps(a, b):
    return a["left"] < b["right"] - 0.5 and b["left"] < a["right"] - 0.5 and a["top"] < b["bottom"] - 0.5 and b["top"] < a["bottom"] - 0.5


def assert_panels_fit(size):
    """The viewer at one window size, its panels open: no page scroll, the parts side by
    side under the toolbar and inside the window, no control over another or outside
    the window (those in a panel's scroll excepted), nothing running out of its box
    sideways, and a picture of a usable size."""
    what = "%dx%d" % (size["width"], size["height"])
    assert size["page"] == {"width": size["width"], "height": size["height"]}, (what, size["page"])
    b = size["boxes"]
    row = [b["series"], b["viewports"], b["marks"], b["report"]]
    assert all(left["right"] <= right["left"] + 0.5 for left, right in zip(row, row[1:])), (what, row)
    assert b["report"]["right"] <= size["width"] and all(p["bottom"] <= size["height"] for p in row), (what, row)
    assert b["toolbar"]["bottom"] <= b["viewports"]["top"] + 0.5, (what, b["toolbar"], b["viewports"])
    controls = size["controls"]
    outside = [c for c in controls if not c["scrolls"] and (c["left"] < 0 or c["right"] > size["width"] or c["bottom"] > size["height"])]
    assert not outside, (what, outside)
    crossed = [(a["name"], b["name"]) for i, a in enumerate(controls) for b in controls[i + 1:] if overlaps(a, b)]
    assert not crossed, (what, crossed)
    assert size["clipped"] == [] and size["scrollClipped"] == [], (what, size["clipped"], size["scrollClipped"])
    assert size["reportScrolls"] in ("fits", "auto", "scroll"), (what, size["reportScrolls"])
    canvas = size["canvas"]
    assert canvas["right"] - canvas["left"] >= MIN_PICTURE and canvas["bottom"] - canvas["top"] >= MIN_PICTURE, (what, canvas)


def js_number(value):
    """A value as the page writes it, to two places at most."""
    return "%d" % value if value == int(value) else "%s" % round(value, 2)


def probes_shown(out, seen):
    """A probe on the CT's middle image (HU) and on the MR (its stored value), on the image
    and in the marks panel, as the back end gives the pixel's value."""
    ct_probe, mr_probe = out["probes"]
    assert ct_probe["index"] == READING_SLICES // 2 and ct_probe["value"] == 10 * ct_probe["index"] - 100, ct_probe
    for probe, unit in ((ct_probe, " HU"), (mr_probe, "")):
        shown = js_number(probe["value"]) + unit
        assert probe["panel"] == shown, (probe, shown)
        assert probe["image"] and probe["image"].rstrip().endswith(shown), (probe, shown)


def shown_again(out, seen):
    """The viewer left for the library and shown again, three times, without a scroll: its
    picture, the back end's values in its window, and a line's text beside the line."""
    for back in out["returns"]:
        assert_shows_frame(back, "back from the library")
        assert back["textGap"] is not None and back["textGap"] <= TEXT_NEAR, back


def preset_picked(out, seen):
    """A window preset picked from its list: the keys go to the viewer after it (the arrow
    scrolls, + zooms), and the list names the preset while the window is the preset's."""
    assert out["afterPick"] == {"focused": False, "label": "Lung (2)"}, out
    assert out["scrolled"] and out["zoomed"] and out["window"] == {"width": 1500, "center": -600}, out
    assert out["afterDrag"] == "Window preset" and out["afterKey"] == "Bone (3)", out


def opened_once(out, seen):
    """The CT opened from the library over the MR, frame by frame: from the moment it
    loads, the pane names it and no longer the MR; once its picture is there, it stays
    (not black again, not drawn anew); a scroll right then is kept."""
    frames, before = out["frames"], out["before"]
    start = next(i for i, f in enumerate(frames) if f["loading"] or "Quadrant phantom" in f["name"])
    stale = [f for f in frames[start:] if f["name"] == before["name"] or f["image"] == before["image"]]
    assert not stale, stale[:3]
    shown = next(i for i, f in enumerate(frames) if f["greys"] and max(f["greys"]) > 10 and "Quadrant phantom" in f["name"])
    black = [f for f in frames[shown:] if f["greys"] is not None and max(f["greys"]) == 0]
    assert not black, (frames[shown], black[:3])
    assert out["scrolledFrom"]["index"] == out["savedIndex"], out["scrolledFrom"]
    assert out["settled"]["index"] == out["savedIndex"] + 1, (out["settled"], out["savedIndex"])


def ellipse_measured(out, seen):
    """An ellipse drawn flat is no mark; one in the CT's bottom-right quadrant (flat, at the
    back end's value of its centre pixel) shows its statistics with its image shown and
    with the next image shown."""
    assert out["flat"] == {"rows": 0, "drawn": 0, "stored": 0}, out["flat"]
    shown = out["shown"]
    assert shown and shown.startswith("Area ") and shown.endswith(", mean %s HU, SD 0 HU" % js_number(out["value"])), out
    assert out["elsewhere"] == shown, out


def ellipse_again(out, seen):
    """The program again, on the image after the ellipse's: the same statistics."""
    drawn = seen["readingEllipse"]
    assert out["index"] == drawn["index"] + 1, (out, drawn)
    assert out["shown"] == drawn["shown"] and "mean %s HU" % js_number(drawn["value"]) in out["shown"], (out, drawn)


def planes_enlarged(out, seen):
    """The three planes: one pane given the whole viewer by a double click and back, then
    by its key, the series list toggled meanwhile; every picture shown whole and fitted,
    and the key named among the toolbar's shortcuts."""
    steps = [(s["step"], s["shown"]) for s in out["steps"]]
    assert steps == [("three planes", 3), ("coronal enlarged", 1), ("three again", 3), ("axial by its key", 1),
                     ("axial, series list toggled", 1), ("three by the key", 3), ("three, series list toggled", 3)], steps
    for step in out["steps"]:
        assert len(step["boxes"]) == step["shown"], step
        assert_whole_and_fitted(step)
        if step["shown"] == 1:
            pane, grid = step["panes"][0], step["grid"]
            assert abs(pane["width"] - grid["width"]) <= 1 and abs(pane["height"] - grid["height"]) <= 1, step
    assert [s["panes"][0]["plane"] for s in out["steps"] if s["shown"] == 1] == ["Coronal", "Axial", "Axial"], out["steps"]
    assert out["keyShown"], out


# The reading acts in their order, each with what it must show (given what the acts
# before showed).
READING = [("readingProbe", probes_shown), ("readingBack", shown_again), ("readingPreset", preset_picked),
           ("readingOpen", opened_once), ("readingEllipse", ellipse_measured), ("readingEllipseAgain", ellipse_again),
           ("readingPlanes", planes_enlarged)]


def reading(program, script, work, pydicom, maker):
    """A CT of 120 images and pydicom's MR, read in a library of their own."""
    ct, mr = os.path.join(work, "reading-ct"), os.path.join(work, "reading-mr")
    subprocess.run([sys.executable, maker, pydicom, ct, str(READING_SLICES)], check=True)
    os.mkdir(mr)
    shutil.copy(os.path.join(pydicom, "MR_small.dcm"), mr)
    seen = {}
    for act, check in READING:
        seen[act] = run_act(program, script, work, act, [ct, mr], data="reading")
        check(seen[act], seen)


def main():
    program, script, pydicom, maker = sys.argv[1:5]
    work = tempfile.mkdtemp(prefix="lumivane-page-")
    try:
        files, phantom = os.path.join(work, "pydicom"), os.path.join(work, "phantom")
        phased, big = os.path.join(work, "phased"), os.path.join(work, "big")
        os.mkdir(files)
        for name in PYDICOM_FILES:
            shutil.copy(os.path.join(pydicom, name), files)
        subprocess.run([sys.executable, maker, pydicom, phantom, str(PHANTOM_SLICES)], check=True)
        subprocess.run([sys.executable, maker, pydicom, phased, str(PHASED_SLICES), str(PHASES)],
                       check=True)
        subprocess.run([sys.executable, maker, pydicom, big, str(CANCELLED_SLICES)], check=True)

        out = run_act(program, script, work, "library", [files, phantom, phased])
        assert out["noticeText"] == "For research use only", out
        assert out["progressShown"] and out["progress"], out
        assert out["progress"][-1]["current"] == out["progress"][-1]["total"], out["progress"]
        added = 4 + PHANTOM_SLICES + PHASED_SLICES * PHASES
        assert out["summary"] == "%d images added, 1 file not imported." % added, out
        assert len(out["issues"]) == 1 and out["issues"][0][0].endswith("rtplan.dcm"), out["issues"]
        assert out["issues"][0][1], out["issues"]
        assert out["thumbs"] and all(w == 192 for w in out["thumbs"]), out["thumbs"]
        assert any("Quadrant phantom · %d images" % PHANTOM_SLICES in c for c in out["captions"]), out

        out = run_act(program, script, work, "viewer", [])
        assert out["noticeAgain"] is False, "the notice came back after it was acknowledged"
        # Opened on the middle image in the file's window (0 / 2000).
        assert out["opened"]["index"] == PHANTOM_SLICES // 2, out["opened"]
        assert out["openedWindow"] == {"width": 2000, "center": 0}, out["openedWindow"]
        assert_shows_frame(out["opened"], "opening")
        assert_shows_frame(out["preset"], "soft-tissue preset")
        # Each slice's bottom-right quadrant holds 10 x slice - 100: the shown value names
        # the slice, so a scroll that moved the picture but not the stack would fail.
        assert abs(out["wheel"]["after"] - out["wheel"]["before"]) == 1, out["wheel"]
        assert out["wheel"]["values"][3] == 10 * out["wheel"]["after"] - 100, out["wheel"]
        assert_shows_frame(out["wheel"], "wheel")
        assert out["key"]["index"] == out["key"]["before"] + 1, out["key"]
        assert_shows_frame(out["key"], "arrow key")
        assert out["slider"]["index"] == 2 and out["slider"]["values"][3] == -80, out["slider"]
        assert_shows_frame(out["slider"], "slider")
        assert out["dragWindow"] != {"width": 400, "center": 40}, out["dragWindow"]
        # The overlay rounds the window to whole units; allow one more grey for that.
        drag = out["drag"]
        assert all(abs(a - b) <= GREY_TOLERANCE + 1 for a, b in zip(drag["shown"], drag["expected"])), drag
        fit = out["canvasFit"]
        assert abs(fit["buffer"] - fit["shown"]) < 0.02, fit
        tags = {row[0]: row for row in out["tags"]}
        assert len(out["tags"]) > 20, out["tags"]
        assert any(row[3] == out["tagsFor"] for row in out["tags"]), "the tags are not the image's"
        assert any(row[3] == "Quadrant phantom" for row in out["tags"]), tags

        out = run_act(program, script, work, "views", [])
        assert out["phaseTemporal"]["phases"] == PHASES, out["phaseTemporal"]
        assert out["phaseBefore"] == "Phase 1 of %d" % PHASES, out["phaseBefore"]
        assert out["phaseAfter"] == "Phase 2 of %d" % PHASES, out["phaseAfter"]
        index = out["phase2"]["index"]
        assert out["phase1"]["index"] == index == PHASED_SLICES // 2, (out["phase1"], out["phase2"])
        assert out["phase2"]["values"][3] == 10 * index - 100 + 200, out["phase2"]
        assert_shows_frame(out["phase1"], "first phase")
        assert_shows_frame(out["phase2"], "second phase")
        # The second viewport opens with the study's next series beside the first.
        assert len(out["twoViews"]) == 2 and "Quadrant phantom" in out["twoViews"][0], out
        assert "Phased phantom" in out["twoViews"][1], out["twoViews"]
        # The phantom comes back with the window the viewer act left it in (its saved
        # view), so the picture's edge is told by grey against black, whatever the grey.
        fits = out["twoFit"] + [out["oneFit"]]
        assert all(f["inside"] >= 50 and f["outside"] <= 10 for f in fits), fits
        assert out["planes"] == ["Axial", "Coronal", "Sagittal"], out["planes"]
        assert out["messages"] == ["", "", ""], out["messages"]
        fixed = out["axial"]
        assert all(abs(a - b) <= GREY_TOLERANCE for a, b in zip(fixed["shown"][:3], fixed["expectedFixed"])), fixed
        greys = out["coronalGreys"]
        assert greys["right"] >= 8 and greys["left"] <= 3, greys
        assert out["singleReason"] and out["axialTitle"] == "No volume: " + out["singleReason"], out

        out = run_act(program, script, work, "planes", [])
        steps = [f["step"] for f in out["fits"]]
        assert len(steps) == 10, steps
        for fit in out["fits"]:
            assert_whole_and_fitted(fit)
        # The planes keep their slices, and their numbers, through flips and turns and while
        # their panes change size.
        resized = [f["images"] for f in out["fits"][0:5]]
        assert all(images == resized[0] for images in resized), list(zip(steps, resized))
        # The axial plane's "Image n" is the acquired image n (at 2.5 (n - 1) mm), opened,
        # turned, flipped and flipped again; the wheel down and ArrowDown go to the next
        # one, flipped or not.
        slices = out["axialSlices"]
        assert len(slices) == 8, slices
        assert all(abs(s["z"] - 2.5 * s["index"]) < 1.25 for s in slices), slices
        assert len({s["index"] for s in slices[:3]}) == 1, slices
        steps = [b["index"] - a["index"] for a, b in zip(slices[3:], slices[4:])]
        assert steps == [1, 0, 1, 1], slices  # wheel, flip, ArrowDown, wheel
        for view, letters in (("stack", out["stackLetters"]), ("axial plane", out["axialLetters"])):
            assert len(letters) == len(AXIAL_LETTERS), (view, letters)
            for i, (shown, expected) in enumerate(zip(letters, AXIAL_LETTERS)):
                assert_letters(shown, expected, "%s, step %d" % (view, i))
        assert len(out["planeLetters"]) == len(PLANE_LETTERS), out["planeLetters"]
        for shown, expected in zip(out["planeLetters"], PLANE_LETTERS):
            assert_letters(shown, expected, "opened plane")
        # A change of the layout keeps the view's turn and flip.
        assert_letters(out["turnedAfterResize"], AXIAL_LETTERS[2], "turned axial in a narrower pane")

        out = run_act(program, script, work, "settings", [])
        assert out["mode"] == "local" and out["values"].get("AI_MODE") == "local", out
        assert out["secretBadge"] == "Set" and "OPENAI_API_KEY" in out["secrets"], out
        assert out["secretShown"] is False, "a secret was shown back"
        assert out["port"] == "7437" and out["values"].get("MCP_PORT") == "7437", out

        png = os.path.join(work, "view.png")
        out = run_act(program, script, work, "exportImage", [png])
        assert out["toast"] == "The image was saved.", out["toast"]
        order, texts = png_chunks(png)
        assert texts.get("Disclaimer") and order[-2:] == [b"tEXt", b"IEND"], (order, texts)
        width, height, rows = read_png_rgb(png)
        assert [width, height] == out["size"], (width, height, out["size"])
        saved = [rows[y][x][0] for x, y in out["points"]]
        assert all(abs(a - b) <= GREY_TOLERANCE for a, b in zip(saved, out["shown"]["shown"])), (saved, out["shown"])

        out = run_act(program, script, work, "reportPanel", [])
        assert out["firstGroup"] == "CT", out["firstGroup"]
        assert out["best"] == "CT Chest" and out["template"] == "CT Chest", out
        # The phantom's series number is 7; the stack opens on its middle image.
        opened = out["openedIndex"]
        assert out["observations"] == [
            {"text": "Small nodule in the upper left quadrant.", "link": "Series 7, image %d" % (opened + 1)},
            {"text": "No pleural effusion.", "link": None}], out["observations"]
        assert out["backIndex"] == opened, out
        saved = out["saved"]
        assert saved and saved["templateId"] == "ct/chest" and saved["text"] == out["text"], saved
        first, second = saved["observations"]
        assert first["view"]["target"]["instanceUID"] == out["instanceAtOpen"], first
        assert first["view"]["target"]["frame"] == 1 and first["view"]["display"]["width"] > 0, first
        assert "view" not in second, second
        assert out["draftShown"] is False and out["aiHint"] == "Set up AI in Settings to draft the report with AI.", out
        assert out["copyStatus"] == "The report is on the clipboard.", out["copyStatus"]
        copied, = out["_clipboard"]
        assert copied["text"] == out["text"], (copied, out["text"])
        assert copied["html"] and "<h4>FINDINGS</h4>" in copied["html"] and "<strong>Small nodule.</strong>" in copied["html"], copied

        again = run_act(program, script, work, "reportAgain", [])
        assert again["template"] == "CT Chest", again
        assert again["observations"] == [o["text"] for o in out["observations"]], again
        assert again["links"] == [out["observations"][0]["link"]] and again["text"] == out["text"], again

        out = run_act(program, script, work, "panelsAtSizes", PANEL_SIZES)
        assert [[s["width"], s["height"]] for s in out["sizes"]] == PANEL_SIZES, out["sizes"]
        for size in out["sizes"]:
            assert_panels_fit(size)

        backup, shared = os.path.join(work, "backup.lumivane.zip"), os.path.join(work, "shared.lumivane.enc")
        out = run_act(program, script, work, "files", [backup, shared])
        files = out
        assert out["cancelKeptDialog"] and not out["cancelNoticeShown"], out
        assert out["backupChoices"] == len(out["studies"]) and out["backupDialogClosed"], out
        assert out["backupNotice"] == "The workspace was backed up: %d studies, %d images." % (
            len(out["studies"]), out["images"]), out["backupNotice"]
        with zipfile.ZipFile(backup) as archive:
            assert archive.testzip() is None
            manifest = json.loads(archive.read("lumivane-workspace.json"))
            assert manifest["workspace"]["reports"] == out["reports"], manifest["workspace"]["reports"]
            assert len(manifest["files"]) == out["images"], len(manifest["files"])
        assert re.fullmatch(r"[A-Za-z0-9_-]{43}", out["key"]), out["key"]
        assert out["keyText"] == "The workspace was encrypted: 1 study, %d images." % out["phantomImages"], out
        with open(shared, "rb") as f:
            assert f.read(8) == b"LVSHARE\0"
        assert out["shareNotice"] == out["keyText"] + " The key was shown once.", out["shareNotice"]
        assert not out["keyLeft"], "the key stayed in the page"
        assert out["key"] not in out["_stderr"], "the key was logged"
        assert out["copyStatus"] == "The key is on the clipboard.", out["copyStatus"]
        assert [c["text"] for c in out["_clipboard"]] == [out["key"]], "the key read back is not the one shown"

        not_archive = os.path.join(work, "notes.txt")
        with open(not_archive, "w") as f:
            f.write("not a workspace\n")
        out = run_act(program, script, work, "restoreBackup", [not_archive, backup], data="data-restored")
        assert out["refused"] == "Invalid ZIP directory.", out["refused"]
        assert out["refusedStudies"] == 0, out
        assert out["notice"] == "Workspace restored: %d images added; 0 annotations, 0 key images, 0 notes." % files["images"], out["notice"]
        assert sorted(out["studies"]) == sorted(files["studies"]) == sorted(out["shownStudies"]), out
        assert out["images"] == files["images"], out
        assert out["reports"] == files["reports"], out["reports"]
        assert out["reportShown"] == [o["text"] for o in files["reports"][0]["observations"]], out["reportShown"]

        out = run_act(program, script, work, "openShared", [shared, files["key"]], data="data-shared")
        assert out["emptyKeyOff"] is True, out
        assert out["shortKey"] == "This workspace key is incomplete. Ask its creator for the full key.", out["shortKey"]
        assert out["notice"] == "Shared workspace opened: %d images added; 0 annotations, 0 key images, 0 notes." % files["phantomImages"], out["notice"]
        assert out["studies"] == [files["phantomStudy"]] and out["images"] == files["phantomImages"], out
        assert out["reports"] == files["reports"], out["reports"]
        assert not out["keyLeft"], "the key stayed in the page"
        assert files["key"] not in out["_stderr"], "the key was logged"

        exported = os.path.join(work, "export.zip")
        out = run_act(program, script, work, "manage", [big, exported])
        assert out["cancelled"] and out["cancelSummary"] == "Cancelled.", out
        assert out["imagesAfterCancel"] == out["imagesBefore"], out
        assert out["exportToast"] == "The study was exported.", out
        with zipfile.ZipFile(exported) as archive:
            assert archive.testzip() is None and archive.namelist(), archive.namelist()
        assert out["keptAfterNo"] is True, "the study went without a yes"
        assert out["removeToast"] == "The study was removed.", out
        assert out["studiesAfter"] == [s for s in out["studiesBefore"] if s != out["exported"]], out

        reading(program, script, work, pydicom, maker)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
