"""What the agent's act and the MCP SDK client found: the tools' answers and sentences,
the capture against the frames' values, the pictures' moments, the withdrawals."""

from .viewer import GREY_TOLERANCE, read_png_rgb


def windowed(v, c, w):
    r = min(1.0, max(0.0, (v - (c - 0.5)) / (w - 1) + 0.5))
    return round(r * 255)


def check_capture(png, view, frames):
    """The PNG's greys at its quadrants' centres equal the frame's values under the
    window the capture reports (the square image fitted to the picture)."""
    width, height, rows = read_png_rgb(png)
    image = view["image"]
    values = frames[image["slice"] - 1]["values"]
    expected = [windowed(v, image["windowCenter"], image["windowWidth"]) for v in values]
    side = min(width, height)
    points = [(width / 2 + dx * side / 4, height / 2 + dy * side / 4) for dy in (-1, 1) for dx in (-1, 1)]
    shown = [rows[round(y)][round(x)][0] for x, y in points]
    assert all(abs(a - b) <= GREY_TOLERANCE for a, b in zip(shown, expected)), (shown, expected, values)


def check_agent(out, agent, capture):
    assert agent["unknownStudy"].startswith("There is no study study-99 in the library."), agent["unknownStudy"]
    for key, tool in (("badSlice", "navigate_viewer_slice"), ("badWindow", "set_viewer_window")):
        assert agent[key].startswith("Input validation error: Invalid arguments for tool %s: " % tool), agent[key]
    assert agent["beyond"] == "Image 99 is beyond the 24 images of this series.", agent["beyond"]
    assert agent["deletedAgain"].startswith("There is no annotation "), agent["deletedAgain"]
    assert agent["undo"]["direction"] == "undo" and agent["undo"]["annotations"] == 1, agent["undo"]
    assert "mm" in agent["length"]["value"], agent["length"]
    check_capture(capture, agent["captureView"], out["frames"])
    # A capture whose image the back end cannot read: the agent hears the refusal at once,
    # not "Viewer action cancelled." at the tool's time limit (60 s). The page still draws
    # the capture first, which on two busy cores under software GL took over a second.
    refused = agent["refusedCapture"]
    assert refused["isError"] and refused["content"] == [{"type": "text", "text": "The capture could not be read."}], refused
    assert refused["after"] < 10000, refused

    # The length is saved as the user's marks are, and the agent's colour tells it apart.
    marks = [(a["tool"], a["label"], a["id"]) for a in out["annotations"]]
    assert marks == [("Length", "agent length", agent["length"]["id"])], marks

    assert out["indicator"] == {"tool": "open library study", "stop": ["Stop"]}, out["indicator"]
    assert [p["active"] for p in out["compare"]] == [False, True] and out["compareSeries"], out["compare"]
    single = out["single"]
    assert single["viewports"] == 1 and single.get("on") == single["ct"] and single["mr"] not in single["listed"], single
    assert out["cine"]["button"] == "❚❚ Pause" and out["cine"]["stepped"] >= 3, out["cine"]
    assert out["cineAfter"] == "▶ Play", out["cineAfter"]

    # Each withdrawn call is withdrawn once: the one the agent hung up on, and the one
    # that outran its time limit, no sooner than the limit.
    opens = [c["id"] for c in out["calls"] if c["name"] == "open_library_study"]
    assert sorted(out["cancels"]) == sorted([opens[2], out["neverAnswered"]]), (out["cancels"], out["calls"])
    assert agent["timedOutAfter"] >= 59000, agent["timedOutAfter"]


def check_agent_again(again, out):
    assert again["annotations"] == out["annotations"], (again, out["annotations"])
