"""What the targeted search's acts found, and what OpenAI's fake API was asked."""

import json

ANSWER = ("A bright lesion in the liver is seen on images 23 and 25 of study-1-series-1, with high confidence; "
          "image 1 shows none.")
STUCK = "I could not find a way through this scan for that request. Try naming the series or image range to look at."
BUDGET = ("I moved through the scan but no image was judged worth a detailed look for that request. "
          "Try being more specific about what to find or where.")


def kinds(heard):
    out = []
    for e in heard:
        if e == "idle":
            out.append(e)
        elif e["type"] == "tool":
            if e["status"] == "running":
                out.append(e["name"])
        else:
            out.append(e["type"])
    return out


def text(heard):
    return "".join(e["delta"] for e in heard if e != "idle" and e["type"] == "text")


def search_requests(api, goal):
    return [d for d in api.decisions if d["state"].get("goal") == goal]


def check_search(out, api):
    assert "error" not in out, out
    ct = out["ct"]
    steps = kinds(ct["heard"])
    assert steps[:5] == ["deciding", "route", "apply_viewer_preset", "capture_series_overview", "triage"], steps
    # Two visits with a review and a mark each, then the streamed answer.
    assert steps[5:] == ["navigate_viewer_slice", "capture_viewport", "review", "create_viewer_annotation"] * 2 + \
        ["text"] * 3 + ["done", "idle"], steps
    assert text(ct["heard"]) == ANSWER, text(ct["heard"])
    triage = next(e for e in ct["heard"] if e != "idle" and e["type"] == "triage")
    assert triage["frames"] == 40 and all(22 <= p <= 25 for p in triage["picked"]) and len(triage["picked"]) == 2, triage
    reviews = [e for e in ct["heard"] if e != "idle" and e["type"] == "review"]
    assert [r["slice"] for r in reviews] == triage["picked"] and all(r["relevance"] == 0.9 for r in reviews), reviews
    asked = search_requests(api, "find the liver lesion")
    assert [a["questions"] for a in asked] == [["window"], ["best_image", "present"]], asked
    assert len(asked[1]["labels"]) == 40 and asked[1]["labels"][0] == "Image 1 of 40:", asked[1]["labels"][:3]
    # The marks are the user's kind of annotation, each on the lesion image its review chose,
    # their labels as written; the one on the shown image is drawn with its label as text.
    marks = out["marks"]
    assert len(marks) == 2 and all(m["tool"] == "ArrowAnnotate" for m in marks), marks
    assert sorted(m["image"] for m in marks) == sorted(triage["picked"]), (marks, triage)
    assert all(22 <= m["image"] <= 25 and m["label"] == "Lesion <b>%d</b>" % m["image"] for m in marks), marks
    drawn = [m for m in marks if m["image"] == out["shown"]["image"]["index"] + 1]
    assert len(drawn) == 1 and drawn[0]["drawn"] == drawn[0]["label"], (marks, out["shown"])
    assert all(m["drawn"] is None for m in marks if m not in drawn), marks
    # The review entries in the chat are text, the summary's markup with them.
    shown = [e["text"] for e in ct["entries"] if "review" in e["kind"]]
    assert len(shown) == 2 and all("hyperdense round lesion" in s for s in shown), ct["entries"]
    assert all("A bright round <i>lesion</i> in the liver" in s for s in shown), shown
    assert out["markupElements"] == 0, out["markupElements"]
    assert "W 400" in out["shown"]["window"], out["shown"]

    # The recorded turn, as the next request carries it.
    loop = [b for b in api.responses if b.get("tools")]
    assert len(loop) == 1, len(loop)
    recorded = [i for i in loop[0]["input"] if i.get("role") == "assistant"]
    assert recorded and recorded[-1]["content"].startswith(ANSWER + "\n\n[Explored 6 steps, reviewed 2 image(s):\n"), recorded
    assert recorded[-1]["content"].endswith(": A bright round <i>lesion</i> in the liver on image %d.]" % triage["picked"][1]), recorded

    # The MR: no window question; the triage still looks over its thumbnails.
    mr = search_requests(api, "find the liver lesion on the MR")
    assert mr and mr[0]["questions"] == ["best_image", "present"], [a["questions"] for a in mr]
    assert "apply_viewer_preset" not in kinds(out["mr"]["heard"]), kinds(out["mr"]["heard"])

    # The user left for the library while the window was chosen: stuck, with its text.
    library = out["library"]
    assert text(library["heard"]) == STUCK, text(library["heard"])
    assert "capture_series_overview" not in kinds(library["heard"]), kinds(library["heard"])


def check_budget(out, api):
    assert "error" not in out, out
    budget = out["budget"]
    assert text(budget["heard"]) == BUDGET, text(budget["heard"])
    assert "navigate_viewer_slice" not in kinds(budget["heard"]), kinds(budget["heard"])
    assert not [b for b in api.responses if not b.get("stream")], "no review was asked for"
