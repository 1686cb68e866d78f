"""What the viewer's acts by a person's hand found: the slider's thumb in the pictures of
the window, the images that clicks, drags and keys brought, the keyboard's place after
a list or the chat was used, MPR's place and reference lines, and linked scrolling."""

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

# The acts in their order, after the viewer's reading acts, on the same CT and MR.
READING = [("readingSlider", check_slider), ("readingKeys", check_keys)]
