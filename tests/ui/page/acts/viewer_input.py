"""What the viewer's acts by a person's hand found: the slider's thumb in the pictures of
the window, the images that clicks, drags and keys brought, the keyboard's place after
a list or the chat was used, MPR's place and reference lines, and linked scrolling."""

import os
import statistics

from PIL import Image

from acts.viewer import assert_shows_frame

THUMB = 26  # the slider thumb's length along its track, CSS pixels (viewer.css)
THUMB_TOLERANCE = 2  # pixels between the thumb found in the picture and where its image puts it


def thumb_centre(path, box):
    """The middle of the slider's thumb in the window's picture: the run of bright pixels
    down the middle of the slider's strip (the track is near black)."""
    with Image.open(path) as picture:
        rgb = picture.convert("RGB")
        x = round((box["left"] + box["right"]) / 2)
        bright = [y for y in range(int(box["top"]), int(box["bottom"])) if max(rgb.getpixel((x, y))) > 60]
    assert bright and bright[-1] - bright[0] + 1 <= THUMB + 2, (path, box, bright[:3], bright[-3:])
    return (bright[0] + bright[-1] + 1) / 2


def thumb_expected(step):
    """Where the thumb's middle lies for the image shown: the first image's at the top,
    the last one's at the bottom, evenly between."""
    box = step["box"]
    return box["top"] + THUMB / 2 + step["index"] / (step["count"] - 1) * (box["bottom"] - box["top"] - THUMB)


def index_at(step, offset):
    """The image a click `offset` pixels down the track brings, the thumb's middle there."""
    length = step["box"]["bottom"] - step["box"]["top"]
    return (offset - THUMB / 2) / (length - THUMB) * (step["count"] - 1)


def check_slider(out, seen):
    """Each picture shows the thumb where the image shown puts it, the image the back end's;
    the track clicked brings the image under the click, the thumb dragged 80 px up the
    images over that length, a drag across the strip none, and Down the next image, in
    the smaller window as in the larger."""
    steps = {step["name"]: step for step in out["steps"]}
    for step in out["steps"]:
        assert_shows_frame(step, "slider " + step["name"])
        found, expected = thumb_centre(out["_shots"][step["name"]], step["box"]), thumb_expected(step)
        assert abs(found - expected) <= THUMB_TOLERANCE, (step["name"], found, expected, step["index"])
    clicked, dragged = steps["track-clicked"], steps["thumb-dragged"]
    assert abs(clicked["index"] - index_at(clicked, out["clickedAt"])) <= 1, (clicked["index"], out["clickedAt"])
    along = 80 / (clicked["box"]["bottom"] - clicked["box"]["top"] - THUMB) * (clicked["count"] - 1)
    assert abs(clicked["index"] - dragged["index"] - along) <= 1, (clicked["index"], dragged["index"], along)
    assert steps["sideways"]["index"] == dragged["index"], steps["sideways"]
    assert steps["key-after"]["index"] == dragged["index"] + 1, steps["key-after"]
    small = steps["smaller-window"]
    assert abs((small["box"]["bottom"] - small["box"]["top"]) - out["paneHeight"]) < 1, (small["box"], out["paneHeight"])
    assert abs(small["index"] - index_at(small, out["smallClickedAt"])) <= 1, (small["index"], out["smallClickedAt"])



def check_keys(out, seen):
    """A rate picked from its list leaves the keyboard to the viewer: Home goes to the first
    image and the rate stays. After New chat, the words typed and Backspace are the
    message box's: the viewer's image, pixels, tool, flips and marks stay as they were."""
    assert out["picked"]["rate"] == "5 fps" and "viewport" in (out["picked"]["focus"] or ""), out["picked"]
    assert out["afterHome"] == {"index": 0, "rate": "5 fps"}, out["afterHome"]
    before = out["before"]
    for name, text in (("typed", "hello again"), ("erased", "hello")):
        state = dict(out[name])
        assert state.pop("text") == text, (name, out[name])
        state.pop("focused", None)
        assert state == before, (name, state, before)
    assert out["typed"]["focused"], out["typed"]
    # A removing key acts on the selected mark only while the viewer has the keyboard.
    assert out["outside"] == {"marks": before["marks"], "kept": True, "focus": "viewer"}, out["outside"]
    assert "viewport" in (out["inside"]["focus"] or ""), out["inside"]
    assert out["deleted"] == {"marks": before["marks"] - 1, "kept": False}, out["deleted"]
    # Select all belongs to text fields; the page's own text is never selected whole.
    assert out["selectAllOutside"]["selected"] == "" and "viewport" in (out["selectAllOutside"]["focus"] or ""), out["selectAllOutside"]
    assert out["selectAllInField"] == "hello", out["selectAllInField"]

LINE_COLOURS = {"axial": (255, 92, 92), "coronal": (79, 211, 107), "sagittal": (245, 209, 66)}  # viewport_pane.ts
LINE_NEAR = 1.0  # CSS pixels between a drawn line and where the planes' cameras put it
SLICE = 2.5  # millimetres between the phantom's images; image n lies at 2.5 (n - 1) mm
LUNG = {"width": 1500, "center": -600}


def distance_to_line(point, line):
    x1, y1, x2, y2 = line
    dx, dy = x2 - x1, y2 - y1
    return abs(dy * (point[0] - x1) - dx * (point[1] - y1)) / (dx * dx + dy * dy) ** 0.5


def line_in_picture(path, pane, name, expected):
    """Where the line of plane `name` crosses the pane's picture a quarter in from its edge,
    found by its colour; its distance from where the cameras put it."""
    with Image.open(path) as picture:
        rgb = picture.convert("RGB")
        box, colour = pane["box"], LINE_COLOURS[name]
        (ax, ay), (bx, by) = expected
        near = lambda p: sum(abs(a - b) for a, b in zip(p, colour)) < 90
        if abs(bx - ax) > abs(by - ay):  # across the pane: look down a column
            x = box["left"] + box["width"] / 4
            found = [y for y in range(int(box["top"]), int(box["top"] + box["height"])) if near(rgb.getpixel((int(x), y)))]
            want = box["top"] + ay + (by - ay) * (x - box["left"] - ax) / (bx - ax)
        else:  # down the pane: look along a row
            y = box["top"] + box["height"] / 4
            found = [x for x in range(int(box["left"]), int(box["left"] + box["width"])) if near(rgb.getpixel((x, int(y))))]
            want = box["left"] + ax + (bx - ax) * (y - box["top"] - ay) / (by - ay)
    assert found, (path, name, pane["plane"])
    return abs(sum(found) / len(found) - want)


def assert_lines(planes, expected, shot, what):
    """Each pane shows the other two planes' lines where their cameras cut it, drawn and
    in the picture."""
    for pane, lines in zip(planes, expected):
        assert sorted(pane["lines"]) == sorted(lines), (what, pane["plane"], pane["lines"])
        for name, (a, b) in lines.items():
            drawn = pane["lines"][name]
            assert max(distance_to_line(a, drawn), distance_to_line(b, drawn)) <= LINE_NEAR, (what, pane["plane"], name, drawn, a, b)
            if shot:
                assert line_in_picture(shot, pane, name, (a, b)) <= LINE_NEAR + 1, (what, pane["plane"], name)


def check_mpr(out, seen):
    """MPR from image 50 in the lung window: the axial plane on image 50 with its pixels,
    every plane through the stack's point in that window, the reference lines where the
    planes cut each other; the axial line dragged takes the axial plane to the slice under
    the pointer, the wheel one on, the lines with it; the stack back at that image."""
    # The rate picked in the start before (check_keys) came back with this one.
    assert out["rateAtStart"] == "5 fps", out["rateAtStart"]
    stack = out["stack"]
    assert stack["image"]["index"] == 49 and stack["window"] == LUNG, stack
    opened = out["opened"]
    assert [p["plane"] for p in opened] == ["Axial", "Coronal", "Sagittal"], opened
    # The volume goes to the GPU once for the three planes, not again in their first render.
    assert 0 < out["slicesSent"] <= out["slices"], (out["slicesSent"], out["slices"])
    # The planes draw with the shader the stack readied, whatever the volume's size.
    assert out["programsLinked"] == 0, out["programsLinked"]
    # The volume comes over the window's socket, whole, which closes normally after it.
    assert out["sockets"] == [{"route": "/volume", "code": 1000}], out["sockets"]
    assert opened[0]["image"]["index"] == 49, opened[0]
    assert_shows_frame(out["axialPicture"], "axial plane in the lung window")
    for plane in opened:
        assert plane["window"] == LUNG, plane
        depth = sum((a - b) * n for a, b, n in zip(stack["point"], plane["focalPoint"], plane["normal"]))
        assert abs(depth) <= SLICE / 2 + 1e-6, (plane["plane"], depth)
    assert_lines(opened, out["expectedOpened"], out["_shots"]["opened"], "opened")
    dragged = out["dragged"]
    assert abs(dragged[0]["image"]["index"] * SLICE - out["draggedTo"][2]) <= SLICE / 2 + 1e-6, (dragged[0], out["draggedTo"])
    assert dragged[0]["image"]["index"] < opened[0]["image"]["index"], "dragged down, towards the feet"
    assert_lines(dragged, out["expectedDragged"], out["_shots"]["dragged"], "dragged")
    scrolled = out["scrolled"]
    assert scrolled[0]["image"]["index"] == dragged[0]["image"]["index"] + 1, scrolled[0]
    assert_lines(scrolled, out["expectedScrolled"], None, "scrolled")
    moved = [p["lines"]["axial"][1] - d["lines"]["axial"][1] for p, d in zip(scrolled[1:], dragged[1:])]
    assert all(m < -1 for m in moved), ("the axial line rises a slice in the others", moved)
    back = out["back"]
    assert back["image"]["index"] == scrolled[0]["image"]["index"] and back["window"] == LUNG, back
    assert_shows_frame(back, "the stack again")


def make_thick_series(ct, out):
    """A thicker series of the phantom in `ct` beside it: every other slice, 5 mm apart from
    1.25 mm up, in the same study and frame of reference ("Thick phantom")."""
    import pydicom
    from pydicom.uid import generate_uid
    os.makedirs(out, exist_ok=True)
    series = generate_uid()
    for name in sorted(os.listdir(ct))[::2]:
        ds = pydicom.dcmread(os.path.join(ct, name))
        z = ds.ImagePositionPatient[2] + 1.25
        ds.SeriesInstanceUID, ds.SOPInstanceUID = series, generate_uid()
        ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
        ds.SeriesDescription, ds.SeriesNumber, ds.SliceThickness = "Thick phantom", 8, 5
        ds.ImagePositionPatient = [-64.0, -64.0, z]
        ds.SliceLocation = z
        ds.save_as(os.path.join(out, name), write_like_original=False)


def thick_nearest(first):
    """The thick series' image nearest the height of the phantom's image `first` (0-based)."""
    thick = [2 * SLICE * j + SLICE / 2 for j in range(60)]
    return min(range(len(thick)), key=lambda j: abs(thick[j] - SLICE * first))


def check_compare(out, seen):
    """Linked by default (one frame of reference): the thick series shown at the phantom's
    height; image 50 of the phantom takes it to its image nearest the same height (its
    pixels the back end's); unlinked, the second stays while the first moves on; linked
    again, the second comes to the first one's height before any scroll; only the active
    view is framed."""
    opened = out["opened"]
    assert opened["link"] is True, opened
    assert opened["framed"][0].startswith("2px") and not opened["framed"][1].startswith("2px"), opened["framed"]
    loaded = out["loaded"]
    assert loaded["first"] < 20 and loaded["second"] == thick_nearest(loaded["first"]), loaded
    linked = out["linked"]
    assert linked["first"] > 40, linked  # keys pressed quickly may lose a step
    nearest = thick_nearest(linked["first"])
    assert linked["second"]["index"] == nearest, (linked["second"]["index"], nearest)
    assert linked["second"]["values"][3] == 10 * 2 * nearest - 100, linked["second"]
    assert_shows_frame(linked["second"], "the linked thick series")
    assert out["unlinked"] == {"link": False, "first": linked["first"] + 2, "second": nearest}, out["unlinked"]
    relinked = out["relinked"]
    assert relinked["link"] is True and relinked["first"] == linked["first"] + 2, relinked
    assert relinked["second"]["index"] == thick_nearest(relinked["first"]) != nearest, relinked["second"]
    assert_shows_frame(relinked["second"], "the thick series linked again")

def heap_resident(pid):
    """The resident part (kB) of the process's break heap, where glibc's main arena lives."""
    with open("/proc/%s/smaps" % pid) as f:
        lines = iter(f)
        for line in lines:
            if line.rstrip().endswith("[heap]"):
                return int(next(l for l in lines if l.startswith("Rss:")).split()[1])
    return 0


def web_process_memory():
    """The memory (kB) of the web process of the program this driver started: resident,
    proportional (all, anonymous, from files) and its break heap's resident part."""
    def parent(pid):
        with open("/proc/%s/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/comm" % pid) as f:
                web = f.read().startswith("WebKitWebProces")
            if web and parent(parent(pid)) == os.getpid():
                with open("/proc/%s/smaps_rollup" % pid) as f:
                    fields = dict(l.split()[:2] for l in f if l.endswith("kB\n"))
                memory = {k: int(fields[k + ":"]) for k in ("Rss", "Pss", "Pss_Anon", "Pss_File")}
                return dict(memory, Heap=heap_resident(pid))
        except (OSError, ValueError, StopIteration):
            continue
    return None


# The web process's memory at each "memory NAME" line of an act, by name.
MEMORY = {}


def on_log(line):
    if line.startswith("memory "):
        MEMORY.setdefault(line[len("memory "):], []).append(web_process_memory())


def check_session(out, seen):
    """MPR and the 3D view opened and closed five times: the planes draw from one texture
    of the volume, which leaves the GPU when they and the 3D view close; the web process
    gives back what each round took and cine keeps its rate."""
    for step in out["textures"]:
        (kind, live), = step.items()
        assert live.count(out["slices"]) == (1 if kind == "planes" else 0), (kind, live)
    print_session("session", out)
    check_rounds_kept("session", out)


ROUNDS = 5
# How far the web process may be above its level after the first round after a later one.
MEMORY_GROWTH = 0.2
# How far cine at 20 fps may fall below its rate before the rounds.
CINE_LOSS = 0.1


def settled_resident(prefix, round_number):
    """The median resident memory (kB) of the web process at the act's "memory PREFIXround
    N" lines, read once the page was idle after round N."""
    return statistics.median(m["Rss"] for m in MEMORY[prefix + "round %d" % round_number])


def check_rounds_kept(label, out, prefix=""):
    """The web process, idle after each later round up to the fifth, within 20 % of its
    memory after the first: what a round takes it gives back when its views close, not at
    some later pass of the collector, so that a reading session does not grow with each;
    and cine at 20 fps after the rounds no more than 10 % slower than before them.
    (Falling below either is no fault.)"""
    first = settled_resident(prefix, 1)
    later = [settled_resident(prefix, n) for n in range(2, ROUNDS + 1)]
    assert max(later) <= (1 + MEMORY_GROWTH) * first, (label, "web process MiB after each round", [m // 1024 for m in [first] + later])
    before, after = out["before"]["fps"], out["after"]["fps"]
    assert after >= (1 - CINE_LOSS) * before, (label, "cine fps before and after", before, after)


def print_session(label, out, prefix=""):
    """Cine's rates in `out` and the web process's memory at the act's "memory PREFIX..."
    lines: before, after each round, after."""
    print("%s: cine at 20 fps %s before, %s after" % (label, out["before"], out["after"]), flush=True)
    names = ["before"] + ["round %d" % (n + 1) for n in range(ROUNDS)] + ["after"]
    for name in names:
        for i, memory in enumerate(MEMORY.get(prefix + name, [])):
            print("%s: memory %s, sample %d: %s" % (label, name, i + 1, memory), flush=True)


# The acts in their order, after the viewer's reading acts, on the same CT and MR.
READING = [("readingSlider", check_slider), ("readingKeys", check_keys), ("readingMpr", check_mpr), ("readingCompare", check_compare),
           ("readingSession", check_session)]
