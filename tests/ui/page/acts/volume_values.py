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


def check_volume_values(out):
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


def check_panned_planes(out):
    """The stack's middle lay past the image's right edge: the sagittal plane goes through
    its last column, the coronal through the row under the middle, the axial through the
    stack's image; inverted as the stack was, and back."""
    stack = out["stack"]
    assert stack["centre"][0] > SIZE + 10 and stack["centre"][1] == 42 and stack["inverted"] is False, stack
    axial, coronal, sagittal = out["planes"]
    assert [p["plane"] for p in out["planes"]] == PLANES, out["planes"]
    assert abs(axial["z"] - out["sliceZ"]) < 1e-3, (axial, out["sliceZ"])
    assert coronal["point"][1] == 42 and sagittal["point"][0] == SIZE - 1, out["planes"]
    assert all(p["inverted"] is True for p in out["planes"]), out["planes"]
    assert out["back"]["image"]["index"] == stack["index"] and out["back"]["inverted"] is False, out["back"]
