"""What the scan review's act found, and what the Responses server was asked."""

INVALID = "Invalid review instruction."
PAUSED = "Paused. Completed batches are saved."
IMPRESSION_FAILED = "AI could not write the impression. Resume to retry."


def check_scan_review(out, formats, impression, question, report):
    assert out["formChoices"] == {
        "scope": ["This series", "Every series of the study"],
        "windows": ["The window in view", "Lung and soft tissue", "Bone and soft tissue", "Brain and soft tissue"],
    }, out["formChoices"]
    # The back end's refusal, as a sentence of text; gone once a review starts.
    assert out["refusal"] == INVALID and out["refusalMarkup"] == 0, out
    assert out["refusalAfterStart"] == "", out

    # While it runs: its phase, one batch of three saved, the image it is on, Pause.
    running = out["running"]
    assert running["formShown"] is False and running["pause"] and not running["resume"], running
    assert running["bar"] == {"value": 2, "max": 5}, running
    assert running["count"] == "2 of 5 images reviewed · 1 batch done, 2 left", running
    assert running["phase"].startswith("AI is inspecting images"), running
    # The viewer followed it to the image named.
    label, index = out["followed"]["label"], out["followed"]["index"]
    assert label == "On Series 7, image %d" % (index + 1) and index >= 2, out["followed"]

    paused = out["paused"]
    assert paused["phase"] == PAUSED and paused["error"] == "" and paused["state"] == "paused", paused
    assert paused["bar"]["value"] == 2 and paused["image"] is None and paused["formShown"], paused

    # Resumed without following: the viewer stayed on the image the user chose.
    assert out["indexAfterRun"] == 0, out["indexAfterRun"]
    ended, checkpoint = out["ended"], out["checkpoint"]
    assert ended["bar"] == {"value": 5, "max": 5} and ended["pause"] is False, ended
    assert ended["count"] == "5 of 5 images reviewed · 3 batches done, 0 left", ended

    # The review's marks (an arrow on image 2, a caliper on image 3, and once the calipers
    # are refined one more for the finding the arrow names) and key image in the marks
    # panel, as the review's; each goes to its image.
    review = [m for m in out["reviewMarks"] if m["review"]]
    assert all(m["badge"] == "AI review" for m in review), out["reviewMarks"]
    tools = sorted(m["tool"] for m in review)
    assert tools in (["ArrowAnnotate", "Length"], ["ArrowAnnotate", "Length", "Length"]), review
    assert len(tools) == 2 or checkpoint["hasVerdict"], review
    assert {v["expected"] for v in out["markVisits"]} == {1, 2}, out["markVisits"]
    assert all(v["index"] == v["expected"] for v in out["markVisits"]), out["markVisits"]
    assert out["keyBadge"] == "AI review" and out["keyIndex"] == 1, out

    if checkpoint["hasVerdict"]:
        # The whole review: the verdict with the re-checked question, the impression and
        # the report in the report panel.
        assert checkpoint["status"] == "complete" and ended["error"] == "" and not ended["resume"], (ended, checkpoint)
        assert out["impression"] == impression, out["impression"]
        [answer] = out["verdict"]
        assert answer["question"] == question and answer["answer"] == "Yes", answer
        assert answer["disagreed"] == ["Yes on Series 7: images 2–3", "No on Series 7: image 1, images 4–5"], answer
        assert answer["ruling"] == "Ruling on re-check: The nodule is seen on image 3.", answer
        assert out["disagreedIndex"] == 1, out
        assert out["reportText"] == report == checkpoint["report"], out.get("reportText")
        first = formats[:formats.index("scan_review_report") + 1]
        assert first[0] == "scan_review_plan" and "scan_review_adjudication" in first, formats
    else:
        # The stages after the batches are not all there yet: the run ends paused at the
        # impression, which a resume would try again.
        assert checkpoint["status"] == "paused" and checkpoint["error"] == IMPRESSION_FAILED, checkpoint
        assert ended["error"] == IMPRESSION_FAILED and ended["resume"], ended
        assert out["verdict"] == [] and out["impression"] is None and "reportText" not in out, out
    # The first review's three batches, the held one and perhaps the one after it (asked
    # while it was held) again after the resume; then the agent's review's.
    assert formats.count("scan_review_batch") >= 5, formats


def check_agent(out, answers):
    """What the agent's viewer tool calls answered, and the review they made."""
    assert out["agentCalls"] == ["get_scan_review", "control_scan_review", "start_scan_review", "control_scan_review",
                                 "control_scan_review", "control_scan_review"], out["agentCalls"]
    read = answers["read"]
    assert list(read) == ["running", "processed", "total", "status", "summary", "impression", "confidence",
                          "checklist", "error", "marks"], read
    marks = len([m for m in out["reviewMarks"] if m["review"]])
    assert (read["running"], read["processed"], read["total"], read["marks"]) == (False, 5, 5, marks), read
    if out["checkpoint"]["hasVerdict"]:
        assert (read["status"], read["impression"], read["confidence"]) == ("complete", out["impression"], "moderate"), read
        [row] = read["checklist"]
        assert (row["answer"], row["yesImages"], row["noImages"]) == ("yes", 2, 3) and row["ruling"], row
    else:
        assert (read["status"], read["impression"], read["checklist"]) == ("paused", "", []), read
    # A pause with nothing running answers the status as it is.
    assert answers["idlePause"] == read, answers["idlePause"]
    # Every option is the agent's to give.
    assert answers["refusedStart"]["refused"].startswith("Input validation error: Invalid arguments for tool start_scan_review"), answers
    start = answers["start"]
    assert start == {"started": True, "id": start["id"], "total": 5, "scope": "study",
                     "message": "Review started. Marks and observations appear in the viewer as each batch completes."}, start
    assert out["agentReview"] == {"options": {"scope": "study", "instruction": "Look again.", "windows": "current",
                                              "mark": True, "measure": False, "report": False},
                                  "targets": 5, "sameReview": False}, out["agentReview"]
    # The pause answers once the run has stopped, on its held first batch.
    pause = answers["pause"]
    assert (pause["running"], pause["status"], pause["processed"], pause["error"]) == (False, "paused", 0, ""), pause
    assert answers["resume"] == {"resumed": True, "completed": 0, "total": 5}, answers["resume"]
    assert answers["pauseAgain"]["running"] is False, answers["pauseAgain"]
    assert out["panelAfterAgent"]["open"] is True, out["panelAfterAgent"]
