"""What the viewer's acts found: the stack against the frames' values, phases, two
viewports and the planes, the picture saved, the panels at laptop sizes, and the reading
acts on a CT of 120 images and an MR."""

import os
import struct
import sys
import zlib
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "app", "window"))
from window_end_to_end import read_png_rgb  # noqa: E402

GREY_TOLERANCE = 2  # the viewport's interpolation and float window against DICOM's
EDGE_TOLERANCE = 2  # canvas pixels: half a voxel's rounding at the picture's edges
# The letters of an axial CT view as opened, flipped horizontally, then turned right.
AXIAL_LETTERS = [{"top": "A", "right": "L", "bottom": "P", "left": "R"},
                 {"top": "A", "right": "R", "bottom": "P", "left": "L"},
                 {"top": "L", "right": "A", "bottom": "R", "left": "P"}]
# The window sizes of common laptop screens the viewer must fit, its panels open.
PANEL_SIZES = [[1440, 900], [1280, 800]]
MIN_PICTURE = 450  # CSS pixels of the viewport's canvas each way, with every panel open
# Milliseconds from a 3D view's opening to its first picture, the volume's load included.
# With two cores software GL and the load share them with the window (2.9 s seen beside a
# second test run); the fault this catches drew nothing within 15 s.
DRAWN_WITHIN = 2000 if len(os.sched_getaffinity(0)) >= 4 else 4000
MIN_PANE = 160  # CSS pixels of each picture's width, three planes beside two panels at 1280 wide
PATIENT_NAME = "CompressedSamples CT1"  # the phantom's (pydicom's CT_small.dcm), as the library gives it
READING_SLICES = 120
TEXT_NEAR = 40  # CSS pixels from a line's end to its text, as Cornerstone puts it
PLANE_LETTERS = [AXIAL_LETTERS[0],
                 {"top": "S", "right": "L", "bottom": "I", "left": "R"},
                 {"top": "S", "right": "P", "bottom": "I", "left": "A"}]
# A DX whose Patient Orientation is L\F, as opened, flipped horizontally, then turned right.
DX_LETTERS = [{"top": "S", "right": "L", "bottom": "I", "left": "R"},
              {"top": "S", "right": "R", "bottom": "I", "left": "L"},
              {"top": "L", "right": "S", "bottom": "R", "left": "I"}]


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

def check_viewer(out, phantom_slices):
    """The phantom opened, windowed, scrolled by the wheel, a key and the slider, and its tags."""
    assert out["noticeAgain"] is False, "the notice came back after it was acknowledged"
    # Opened on the middle image in the file's window (0 / 2000).
    assert out["opened"]["index"] == phantom_slices // 2, out["opened"]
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


def check_views(out, phased_slices, phases):
    """Phases, two viewports and back, the three planes, and a series that forms no volume."""
    assert out["phaseTemporal"]["phases"] == phases, out["phaseTemporal"]
    assert out["phaseBefore"] == "Phase 1 of %d" % phases, out["phaseBefore"]
    assert out["phaseAfter"] == "Phase 2 of %d" % phases, out["phaseAfter"]
    index = out["phase2"]["index"]
    assert out["phase1"]["index"] == index == phased_slices // 2, (out["phase1"], out["phase2"])
    assert out["phase2"]["values"][3] == 10 * index - 100 + 200, out["phase2"]
    assert_shows_frame(out["phase1"], "first phase")
    assert_shows_frame(out["phase2"], "second phase")
    # A phase picked from its list leaves the keys to the viewer: Down is the next image.
    after = out["afterPhaseList"]
    assert after["index"] == after["picked"] + 1 and after["phase"] == "Phase 3 of %d" % phases, after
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


def check_planes(out):
    """Each picture whole and fitted, the axial numbers, and the directions at the edges."""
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


def check_prefetch_stops(out, phantom_slices):
    """No image of the stack is asked for while the planes show; all are once it is back."""
    assert out["slices"] == phantom_slices, out
    # Some of the stack's loads were still waiting when the planes opened.
    assert out["askedInStack"] < phantom_slices, out
    assert out["askedWhilePlanesShow"] == 0, out
    assert out["askedAll"] == phantom_slices, out


def make_dx(pydicom_files, out):
    """A DX in `out` made from pydicom's CT_small: no plane geometry, Patient Orientation
    L\\F (rows towards the patient's left, columns towards the feet)."""
    import pydicom
    from pydicom.uid import generate_uid
    os.makedirs(out, exist_ok=True)
    ds = pydicom.dcmread(os.path.join(pydicom_files, "CT_small.dcm"))
    for name in ("ImageOrientationPatient", "ImagePositionPatient", "SliceLocation", "SliceThickness"):
        if name in ds:
            delattr(ds, name)
    ds.Modality, ds.PatientOrientation = "DX", ["L", "F"]
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.1.1"
    ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.SOPInstanceUID = generate_uid(), generate_uid(), generate_uid()
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.SeriesDescription, ds.RescaleIntercept, ds.RescaleSlope = "Chest PA", 0, 1
    ds.save_as(os.path.join(out, "dx.dcm"), write_like_original=False)


def check_dx_letters(out):
    """The DX's letters at its edges, each where its direction points, as it turns."""
    assert len(out["letters"]) == len(DX_LETTERS), out
    for i, (shown, expected) in enumerate(zip(out["letters"], DX_LETTERS)):
        assert shown["letters"] == expected, ("DX, step %d" % i, shown)


def check_export_image(out, png):
    """The PNG saved at `png`: its notice, its size and the greys the viewport showed."""
    assert out["toast"] == "The image was saved.", out["toast"]
    order, texts = png_chunks(png)
    assert texts.get("Disclaimer") and order[-2:] == [b"tEXt", b"IEND"], (order, texts)
    width, height, rows = read_png_rgb(png)
    assert [width, height] == out["size"], (width, height, out["size"])
    saved = [rows[y][x][0] for x, y in out["points"]]
    assert all(abs(a - b) <= GREY_TOLERANCE for a, b in zip(saved, out["shown"]["shown"])), (saved, out["shown"])


def assert_texts_whole(layout, shot=None):
    """Each pane of a layout wide enough to read, and its corner texts and letters whole,
    inside its picture and clear of one another."""
    what = "%dx%d, %s" % (layout["width"], layout["height"], layout["name"])
    for pane in layout["panes"]:
        e, texts = pane["element"], pane["texts"]
        assert e["right"] - e["left"] >= MIN_PANE, (what, e)
        assert any(t["text"].startswith("Image ") for t in texts), (what, texts)
        for t in texts:
            assert not t["cut"], (what, t)
            assert e["left"] - 0.5 <= t["left"] and t["right"] <= e["right"] + 0.5 and e["top"] - 0.5 <= t["top"] and t["bottom"] <= e["bottom"] + 0.5, (what, e, t)
        crossed = [(a["text"], b["text"]) for i, a in enumerate(texts) for b in texts[i + 1:] if overlaps(a, b)]
        assert not crossed, (what, crossed)
        # Lines break between words only; the name stays, shortened where it must be.
        assert all(not t["split"] for t in texts), (what, [(t["text"], t["split"]) for t in texts if t["split"]])
        assert pane["name"] and pane["name"]["shown"] and pane["name"]["text"] == PATIENT_NAME, (what, pane["name"])
        # The edges' letters clear of the other planes' lines, in the window's picture.
        if shot:
            letters = [t for t in texts if "orientation-marker" in t["name"]]
            on_lines = [(t["text"], colour) for t in letters for colour in line_colours_in(shot, t)]
            assert not on_lines, (what, on_lines)


def line_colours_in(shot, box):
    """The reference lines' colours (viewport_pane.ts) found in `box` of the picture."""
    colours = {"axial": (255, 92, 92), "coronal": (79, 211, 107), "sagittal": (245, 209, 66)}
    with Image.open(shot) as picture:
        rgb = picture.convert("RGB")
        seen = {rgb.getpixel((x, y)) for x in range(int(box["left"]), int(box["right"]) + 1)
                for y in range(int(box["top"]), int(box["bottom"]) + 1)}
    return sorted(name for name, colour in colours.items()
                  if any(sum(abs(a - b) for a, b in zip(pixel, colour)) < 60 for pixel in seen))


def check_panels_at_sizes(out):
    """The viewer with its panels open in each of PANEL_SIZES, in one view, two views and
    the three planes."""
    assert [[s["width"], s["height"]] for s in out["sizes"]] == PANEL_SIZES, out["sizes"]
    for size in out["sizes"]:
        assert_panels_fit(size)
    assert [[l["width"], l["height"], l["name"]] for l in out["layouts"]] == [
        size + [name] for size in PANEL_SIZES for name in ("two views", "three planes")] + [
        PANEL_SIZES[-1] + ["three planes, 3D"]], out["layouts"]
    for layout in out["layouts"]:
        assert_texts_whole(layout, out["_shots"][layout["shot"]])


def js_number(value):
    """A value as the page writes it, to two places at most."""
    return "%d" % value if value == int(value) else "%s" % round(value, 2)


def probes_shown(out, seen):
    """The value under the pointer on the CT's middle image, then a probe there (HU) and on
    the MR (its stored value), on the image and in the marks panel, as the back end gives
    the pixel's value."""
    pointer = out["pointer"]
    assert pointer["index"] == READING_SLICES // 2 and pointer["shown"] == "Value %s HU" % js_number(pointer["value"]), pointer
    ct_probe, mr_probe = out["probes"]
    assert ct_probe["index"] == READING_SLICES // 2 and ct_probe["value"] == 10 * ct_probe["index"] - 100, ct_probe
    for probe, unit in ((ct_probe, " HU"), (mr_probe, "")):
        shown = js_number(probe["value"]) + unit
        assert probe["panel"] == shown, (probe, shown)
        assert probe["image"] and probe["image"].rstrip().endswith(shown), (probe, shown)
        # The image counted from 1, as the viewer's "Image n" counts it.
        assert probe["image"].startswith("(%d, %d) · image %d" % (probe["pixel"][0], probe["pixel"][1], probe["index"] + 1)), probe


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
    (not black again, not drawn anew); a scroll right then is kept. It opens at the image
    the last run showed as its window closed."""
    assert out["savedIndex"] == seen["readingPreset"]["lastIndex"], (out["savedIndex"], seen["readingPreset"])
    frames, before = out["frames"], out["before"]
    start = next(i for i, f in enumerate(frames) if f["loading"] or "Quadrant phantom" in f["name"])
    stale = [f for f in frames[start:] if f["name"] == before["name"] or f["image"] == before["image"]]
    assert not stale, stale[:3]
    shown = next(i for i, f in enumerate(frames) if f["greys"] and max(f["greys"]) > 10 and "Quadrant phantom" in f["name"])
    black = [f for f in frames[shown:] if f["greys"] is not None and max(f["greys"]) == 0]
    assert not black, (frames[shown], black[:3])
    assert out["scrolledFrom"]["index"] == out["savedIndex"], (out["scrolledFrom"], out["savedIndex"])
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
    """The program again, on the image after the ellipse's: the same statistics, and the
    probe on another image of the CT at the back end's value of its pixel."""
    drawn = seen["readingEllipse"]
    assert out["index"] == drawn["index"] + 1, (out, drawn)
    assert out["shown"] == drawn["shown"] and "mean %s HU" % js_number(drawn["value"]) in out["shown"], (out, drawn)
    probe = out["probe"]
    assert probe["index"] != out["index"], (out, probe)
    assert probe["panel"] == js_number(probe["value"]) + " HU", probe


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


def volume_shown(out, seen):
    """The whole volume in the 3D view by the viewer's button: drawn within DRAWN_WITHIN of
    the view's opening, turned by a drag and zoomed by the wheel."""
    assert out["drawnAfter"] is not None and out["drawnAfter"] <= DRAWN_WITHIN, out
    assert out["turned"] and out["zoomed"], out


# The reading acts in their order, each with what it must show (given what the acts
# before showed).
READING = [("readingProbe", probes_shown), ("readingBack", shown_again), ("readingPreset", preset_picked),
           ("readingOpen", opened_once), ("readingEllipse", ellipse_measured), ("readingEllipseAgain", ellipse_again),
           ("readingPlanes", planes_enlarged), ("readingVolume", volume_shown)]
