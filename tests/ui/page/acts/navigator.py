"""The navigator's act: the decisions script, the loop's answers, and the checks of what
the act found and what the gateway and the decisions service were asked."""

from acts.viewer import assert_shows_frame

DICTATION = "Add this to the report: 5 mm nodule right lower lobe"
LOOP_ANSWER = "A chest CT in a soft-tissue window."
# The loop's scripted Responses stream, once a request.
LOOP_STEPS = [("responses_answer.sse", "whole")]
# Message, then question name: a choice with its probability, or a predicate's probability.
SCRIPT = {
    "go to image 12": {"operation": ["go_to_image", 0.93], "compound": 0.04, "go_to_image_target": ["12", 0.97]},
    "lung window": {"operation": ["apply_preset", 0.9], "compound": 0.02, "apply_preset_target": ["lung", 0.95]},
    "three more images": {"operation": ["forward_by", 0.88], "compound": 0.1, "forward_by_target": ["3", 0.9]},
    "is this a nodule?": {"operation": ["next_image", 0.3], "compound": 0.1},
    "go to image 30 and zoom in": {"operation": ["go_to_image", 0.8], "compound": 0.92, "go_to_image_target": ["30", 0.9]},
    "next series": {"operation": ["select_series", 0.86], "compound": 0.03, "select_series_target": ["study-1-series-1", 0.8]},
    "undo": {"operation": ["undo", 0.97], "compound": 0.01},
    "open the report": {"operation": ["open_report", 0.95], "compound": 0.01},
}
# The messages that reach the decisions service, in the act's order: all but the dictation.
ROUTED = ["go to image 12", "lung window", "three more images", "is this a nodule?", "go to image 30 and zoom in",
          "next series", "undo", "open the report"]


def kinds(heard):
    return [e if e == "idle" else e["type"] for e in heard]


def open_report_answer(search):
    """The sentence for the template that the report's own search picks for the words."""
    matches = search["matches"]
    best = next((m for m in matches if m["id"] == search.get("best")), None)
    if best is None and len(matches) == 1:
        best = matches[0]
    if best is not None:
        return "Report open with %s. Dictate your observations." % best["name"]
    if matches:
        return "Report open. Which template: %s?" % "; ".join(m["name"] for m in matches[:4])
    return "Report open. Choose a template and dictate your observations."


def check_direct(turn, tool, answer, routed=True):
    """A turn answered in one step: the route, the tool's two events, the one text."""
    heard = turn["heard"]
    expected = (["deciding"] if routed else []) + ["route", "tool", "tool", "text", "done", "idle"]
    assert kinds(heard) == expected, (turn["message"], heard)
    route = heard[1 if routed else 0]
    assert route["route"] == "action", route
    if not routed:
        assert route["confidence"] == 1 and route["latencyMs"] == 0, route
    assert [c["name"] for c in turn["calls"]] == [tool], (turn["message"], turn["calls"])
    assert heard[-3] == {"type": "text", "delta": answer}, (turn["message"], heard[-3], answer)
    assert turn["answer"] == answer, (turn["message"], turn["answer"], answer)


def check_navigator(out, requests, decided):
    assert out["status"]["routing"] is True and out["status"]["configured"] is True, out["status"]
    phantom, single = out["series"]["phantom"], out["series"]["single"]
    assert out["series"]["images"] == 40, out["series"]
    image12, lung, more, series, undo, report, dictated = out["turns"]

    check_direct(image12, "navigate_viewer_slice", "Image 12 of 40.")
    assert image12["image"] == {"index": 11, "count": 40} and image12["series"] == phantom, image12

    check_direct(lung, "apply_viewer_preset", "Lung window (1500 / -600).")
    assert lung["window"] == {"width": 1500, "center": -600} and lung["image"]["index"] == 11, lung
    assert_shows_frame(lung["picture"], "the lung window")

    check_direct(more, "step_viewer_slice", "Image 15 of 40.")
    assert more["image"] == {"index": 14, "count": 40} and more["window"] == lung["window"], more
    assert_shows_frame(more["picture"], "three more images")
    # Each image's own quadrant: the phantom's bottom right grows by 10 a slice.
    assert more["picture"]["values"][3] - lung["picture"]["values"][3] == 30, (lung["picture"], more["picture"])

    # The loop answers; only the state was read, and the viewer stayed on image 15.
    for turn in out["loop"]:
        heard = turn["heard"]
        assert kinds(heard)[:2] == ["deciding", "route"] and heard[1]["route"] == "veltra", (turn["message"], heard)
        assert kinds(heard)[-2:] == ["done", "idle"], heard
        assert turn["answer"] == LOOP_ANSWER, turn
        assert all(c["name"] == "get_viewer_state" for c in turn["calls"]), turn["calls"]
        assert turn["image"] == {"index": 14, "count": 40} and turn["series"] == phantom, turn

    check_direct(series, "select_viewer_series", "Showing series 1 of the CT study: CT, 1 images.")
    assert series["series"] == single and series["image"] == {"index": 0, "count": 1}, series

    check_direct(undo, "undo_viewer_annotations", "Undone.")
    assert undo["annotations"] == 0, undo

    check_direct(report, "open_report", open_report_answer(report["search"]))
    assert report["panel"]["open"] is True, report["panel"]
    # Opened by words, the report shows its list of templates and leaves the keyboard where
    # it was, out of the list's find box.
    assert report["panel"]["picker"] and report["panel"]["typingIn"] == "nothing", report["panel"]

    check_direct(dictated, "add_report_observation", "Added to the observations (1).", routed=False)
    assert dictated["calls"][0]["args"]["text"] == "5 mm nodule right lower lobe", dictated["calls"]
    assert dictated["observations"][-1] == "5 mm nodule right lower lobe", dictated["observations"]
    # The report opened again by the dictation shows its templates; Escape in the list
    # closes it, and it stays closed.
    picker = dictated["picker"]
    assert picker["open"] and picker["afterEscape"] == "closed" and picker["stillClosed"], picker
    # The panel shows the message, the tool's line and the answer.
    user, line, answer = out["entries"][-3:]
    assert user == {"kind": "chat-msg user", "text": DICTATION}, out["entries"][-3:]
    assert line["kind"] == "tool-line" and line["text"].startswith("Add observation"), line
    assert answer == {"kind": "chat-msg answer", "text": "Added to the observations (1)."}, answer

    # One decisions request a routed message, in the gateway's question-map form, none for
    # the dictation; the loop asked twice, each time with the message.
    assert [d["state"]["message"] for d in decided] == ROUTED, [d.get("state", {}).get("message") for d in decided]
    assert all(list(d["questions"])[:2] == ["operation", "compound"] for d in decided), [list(d["questions"]) for d in decided]
    assert len(requests) == 2, len(requests)
    said = [r["input"][-1]["content"] for r in requests]
    assert [s if isinstance(s, str) else s[0]["text"] for s in said] == [t["message"] for t in out["loop"]], said
