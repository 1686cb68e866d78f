"""What the volume's acts found: the value of one voxel alike in the stack, in each plane of
MPR and in the back end's frame, for series whose values a half float would not keep; the
3D view of the CT of slope 10; and MPR from a panned, inverted stack."""

from acts.viewer import js_number

# The block's value of each of make_value_series.py's series, and its unit.
BLOCKS = {"12-bit CT": (3071, " HU"), "16-bit MR": (40001, ""), "32-bit MR": (1234567, ""), "CT of slope 10": (70010, " HU")}
SIZE = 64  # the series' rows and columns
PLANES = ["Axial", "Coronal", "Sagittal"]


def assert_block_values(seen, where, value, unit):
    """The value under the pointer, and the probe's and the ellipse's where they are drawn."""
    shown = js_number(value) + unit
    assert seen["pointer"] == "Value " + shown, (where, seen, shown)
    if "probe" in seen:
        probe = seen["probe"]
        assert probe["panel"] == shown and probe["image"] and probe["image"].rstrip().endswith(shown), (where, probe, shown)
        ellipse = seen["ellipse"]
        assert ellipse["panel"] and ", mean %s, SD 0%s" % (shown, unit) in ellipse["panel"], (where, ellipse, shown)


def windowed(value, centre, width):
    """The display grey of `value` in window (centre, width), as DICOM's linear window."""
    return round(min(1, max(0, (value - (centre - 0.5)) / (width - 1) + 0.5)) * 255)


def check_wide_picture(wide):
    """The slope-10 CT in its own window (values to 613,376): the stack's picture holds the
    values the value line reads, grey for grey as the axial plane through the same image."""
    assert wide["stackWindow"] == {"width": 600000, "center": 300000}, wide
    assert wide["axialWindow"] == wide["stackWindow"] and wide["axialImage"]["index"] == wide["index"], wide
    expected = [windowed(v, 300000, 600000) for v in wide["values"]]
    assert len(set(expected)) >= 2, wide  # the block against the pattern, not one flat grey
    for name in ("stack", "axial"):
        assert all(abs(a - b) <= 1 for a, b in zip(wide[name], expected)), (name, wide[name], expected, wide)


def check_corner_mark(mark):
    """A mark's text at a narrow pane's corner lies off the corner's lines, inside the pane,
    on a dark ground."""
    left, top, right, bottom = mark["corner"]
    assert any(t["text"].startswith("(6, 57)") for t in mark["texts"]), mark
    for text in mark["texts"]:
        l, t, r, b = text["box"]
        assert r <= left or l >= right or b <= top or t >= bottom, ("over the corner's lines", text, mark)
        assert t >= mark["pane"][1] and b <= mark["pane"][3], ("out of the pane", text, mark)
        assert text["background"] == "rgba(0, 0, 0, 0.6)", text


def check_volume_values(out):
    check_wide_picture(out["wide"])
    check_corner_mark(out["cornerMark"])
    assert [s["name"] for s in out["series"]] == list(BLOCKS), out["series"]
    for seen in out["series"]:
        value, unit = BLOCKS[seen["name"]]
        assert seen["reason"] is None and seen["index"] == 4, seen
        assert seen["frame"] == value, seen
        assert_block_values(seen["stack"], seen["name"] + ", stack", value, unit)
        assert [p["plane"] for p in seen["planes"]] == PLANES, seen["planes"]
        for plane in seen["planes"]:
            assert plane["message"] == "", plane
            assert_block_values(plane, seen["name"] + ", " + plane["plane"], value, unit)
        following = seen["axialNext"]
        assert following["index"] == 5 and following["frame"] == value, following
        assert_block_values(following, seen["name"] + ", axial plane on the next slice", value, unit)
    voxels = out["volumeVoxels"]
    assert out["volumeDrawn"] and voxels["count"] == SIZE * SIZE * 8, out
    assert voxels["finite"] and voxels["max"] == BLOCKS["CT of slope 10"][0], voxels


def check_tags_unsplit(tags):
    """The tags panel breaks lines between words, and a UID only at its dots (a run
    between dots wider than its column scrolls, see view_value.check_reading_small)."""
    assert tags["rows"] > 20 and tags["split"] == [], tags
    assert tags["uid"], tags


def check_other_study(out):
    """MPR, then another study opened from the Library: all three planes show it, none the
    old one; the 3D view of the old study follows to the new one's volume."""
    other = out["otherPlanes"]
    assert [p["plane"] for p in other["panes"]] == PLANES, other
    for pane in other["panes"]:
        assert "Quadrant phantom" in pane["text"] and "12-bit CT" not in pane["text"], other
        assert pane["volumes"] and all(other["series"] in v for v in pane["volumes"]), other
    assert other["active"] == other["series"], other
    assert out["otherAgain"] and all("12-bit CT" not in p["text"] for p in out["otherAgain"]), out["otherAgain"]
    before, after = out["volumeBefore"], out["volumeAfter"]
    assert before["volumes"] and other["series"] not in before["volumes"][0], before
    assert after["series"] == other["series"] and all(other["series"] in v for v in after["volumes"]), after
    assert after["message"] == "", after


def check_panned_planes(out):
    """The stack's middle lay past the image's right edge: the sagittal plane goes through
    its last column, the coronal through the row under the middle, the axial through the
    stack's image; inverted as the stack was, and back, at the stack's zoom and pan."""
    check_tags_unsplit(out["tags"])
    check_other_study(out)
    stack = out["stack"]
    assert abs(stack["zoom"] - 1) > 0.05, stack
    assert stack["centre"][0] > SIZE + 10 and stack["centre"][1] == 42 and stack["inverted"] is False, stack
    axial, coronal, sagittal = out["planes"]
    assert [p["plane"] for p in out["planes"]] == PLANES, out["planes"]
    assert abs(axial["z"] - out["sliceZ"]) < 1e-3, (axial, out["sliceZ"])
    assert coronal["point"][1] == 42 and sagittal["point"][0] == SIZE - 1, out["planes"]
    assert all(p["inverted"] is True for p in out["planes"]), out["planes"]
    back = out["back"]
    assert back["image"]["index"] == stack["index"] and back["inverted"] is False, back
    assert abs(back["zoom"] - stack["zoom"]) < 1e-6 and back["text"] == stack["text"], (back, stack)
    assert all(abs(a - b) < 1e-3 for a, b in zip(back["pan"], stack["pan"])), (back, stack)
