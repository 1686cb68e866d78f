"""Checks of the view_value.js acts."""

import json
import os
import signal

# The picture's box by its pixels and by the camera agree within this many CSS pixels.
REGISTERED_PX = 3


def assert_whole_and_registered(seen, what):
    """The phantom's square stays square, and where its pixels lie is where the camera
    (and so every mark and overlay) puts it."""
    assert abs(seen["aspect"] - 1) < 0.03, (what, seen)
    for side in ("left", "right", "top", "bottom"):
        assert abs(seen["shown"][side] - seen["camera"][side]) <= REGISTERED_PX, (what, side, seen)


def check_resize_after_planes(out):
    for name in ("before", "back", "report", "reportClosed"):
        assert_whole_and_registered(out[name], name)


# A mark's edges stay this share of the picture's side from where they were drawn.
MARK_SHARE = 0.02


def check_resize_after_planes_loading(out):
    """With M pressed again while the planes loaded, the stack's picture still follows the
    viewport's width: square, where the camera puts it, and its mark on the same part."""
    assert len(out["loadingAtM"]) == 2 and out["loadingAtM"][1] == 3, ("the second M while the planes load", out["loadingAtM"])
    for name in ("report", "reportClosed"):
        seen = out[name]
        assert seen["drawnAtSize"], (name, seen)
        assert_whole_and_registered(seen, name)
        for side in ("left", "right", "top", "bottom"):
            assert abs(seen["mark"][side] - out["drawn"][side]) <= MARK_SHARE, (name, side, out["drawn"], seen["mark"])


def check_compare_study_before(out):
    """The right view shows the study opened before, the left keeps its own, and the
    series list is the right view's study."""
    assert len(out["panes"]) == 2 and out["active"] == 1, out
    assert "Quadrant phantom" in out["panes"][0] and "12-bit CT" in out["panes"][1], out
    assert out["other"] in out["listed"], out


def check_mpr_series_back(left, again):
    """A series left in MPR comes back in MPR at its image, inverted as it was."""
    assert left["count"] == 3 and left["image"]["index"] == 14 and left["inverted"], left
    assert again["count"] == 3 and again["plane"] == left["plane"], (left, again)
    assert again["image"] == left["image"] and again["inverted"], (left, again)


def check_volume_between_studies(out):
    """While the next volume loads the 3D view holds and shows nothing of the one before."""
    assert out["before"] and out["phantom"] not in out["before"][0], out
    assert out["whileLoading"], out
    assert all(seen["actors"] == [] for seen in out["whileLoading"]), out["whileLoading"][:3]
    assert all(seen["drawn"] == 0 for seen in out["whileLoading"]), out["whileLoading"][:3]
    assert out["after"] and all(out["phantom"] in a for a in out["after"]), out


def check_reading_small(out):
    """The right button's drag zooms the axial plane in and out as it does the stack, and
    no run of a UID between its dots is broken: one wider than its column scrolls."""
    for name in ("stack", "axial"):
        before, down, up = out[name]
        assert down > before * 1.2 and up < before / 1.2, (name, out[name])
    runs = out["tags"]["runs"]
    assert runs and all(run["lines"] == 1 for run in runs), [r for r in runs if r["lines"] > 1]
    # The fixture's UIDs end in a run of 38 digits, wider than the value's column.
    assert out["tags"]["scrolls"] > 0, out["tags"]


def overlap(a, b):
    return min(a["right"], b["right"]) > max(a["left"], b["left"]) and min(a["bottom"], b["bottom"]) > max(a["top"], b["top"])


def check_ellipse_in_plane(out):
    """An ellipse drawn in the axial plane at image 15 has its text beside it, is listed on
    image 15 and is drawn on the stack's image 15."""
    plane, stack = out["plane"], out["stack"]
    assert plane["shape"] and plane["text"] and not overlap(plane["shape"], plane["text"]), plane
    assert plane["entry"] == "image 15", plane
    assert stack["image"] == 14 and stack["here"] and stack["shape"] and stack["text"], stack


def web_processes_of(script):
    """The ids of the web processes of the program started on test script `script`."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/comm" % pid) as f:
                if not f.read().startswith("WebKitWebProces"):  # the kernel keeps 15 letters
                    continue
            with open("/proc/%s/stat" % pid) as f:
                parent = f.read().rsplit(")", 1)[1].split()[1]
            with open("/proc/%s/cmdline" % parent, "rb") as f:
                if script.encode() in f.read().split(b"\0"):
                    found.append(int(pid))
        except OSError:
            continue
    return found


class WebProcessEnder:
    """Ends the page's web process when the act asks, as a crash would, and keeps the
    view the act saw before."""

    def __init__(self, script):
        self.script, self.ended, self.before = script, [], None

    def __call__(self, line):
        if line.startswith("before "):
            self.before = json.loads(line[len("before "):])
        elif line == "end the web process":
            for pid in web_processes_of(self.script):
                os.kill(pid, signal.SIGKILL)
                self.ended.append(pid)


def check_view_after_crash(ender, out):
    """The page loaded again after its web process ended shows the view the reader had
    (MPR of the series at image 15, inverted), and says once that it was reloaded."""
    assert ender.ended and ender.before, (ender.ended, ender.before)
    assert out["again"] == ender.before, (ender.before, out["again"])
    assert out["lines"].count("The view was reloaded after the page stopped.") == 1, out["lines"]


UNDECODABLE = "This image could not be decoded: 1-bit samples are not supported."


def check_undecodable_series(out):
    """The back end's sentence in the thumbnail's place and in the pane, no broken image."""
    for name in ("thumb", "listed"):
        assert out[name] == {"text": UNDECODABLE, "brokenImages": 0}, (name, out[name])
    assert out["pane"] == UNDECODABLE, out["pane"]
