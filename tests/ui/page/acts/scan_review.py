"""What the scan review's acts found, and what the Responses server was asked."""

import json
import re

PAUSED = "Paused. Completed batches are saved."
DONE = "Every planned image has been processed."
FOLLOW_STOPPED = "The viewer was moved to another image, so it no longer follows the review. Tick the box to follow it again."


def check_started(out):
    """The first start of the program: the form, the run and its pause."""
    assert out["formChoices"] == {
        "scope": ["This series", "Every series of the study"],
        "windows": ["The window in view", "Lung and soft tissue", "Bone and soft tissue", "Brain and soft tissue"],
    }, out["formChoices"]
    # Start waits for an instruction, saying so, and sends nothing until one is typed.
    needs = {"disabled": True, "title": "Write what the review should look for first"}
    assert out["emptyStart"] == needs and out["blankStart"] == needs, out
    assert out["writtenStart"] == {"disabled": False, "value": "Look for lung nodules and measure them."}, out["writtenStart"]
    assert out["refusal"] == "" and out["refusalAfterStart"] == "", out

    # While it runs: its phase, one batch of three saved, the image it is on, Pause.
    running = out["running"]
    assert running["formShown"] is False and running["pause"] and not running["resume"], running
    assert running["followShown"], running
    assert running["bar"] == {"value": 2, "max": 5}, running
    assert running["count"] == "2 of 5 images reviewed · 1 batch done, 2 left", running
    assert running["phase"].startswith("AI is inspecting images"), running
    # The viewer followed it to the image named.
    label, index = out["followed"]["label"], out["followed"]["index"]
    assert label == "On Series 7, image %d" % (index + 1) and index >= 2, out["followed"]

    # The user moved the viewer: following stopped, said in the panel, and the viewer
    # stayed while the review ran on; ticked again, it went to the review's image.
    assert out["movedAway"] == {"index": 0, "following": False, "note": FOLLOW_STOPPED, "state": "running"}, out["movedAway"]
    again = out["followedAgain"]
    assert again == {"index": again["index"], "following": True, "note": None, "label": again["label"]}, again
    assert again["index"] >= index, (again, out["followed"])

    paused = out["paused"]
    assert paused["phase"] == PAUSED and paused["error"] == "" and paused["state"] == "paused", paused
    assert paused["bar"]["value"] == 2 and paused["image"] is None and paused["formShown"], paused


def check_resumed(out, server):
    """The program started again on the same data: the review resumed from the panel to
    its end, and what it left in the page."""
    answers = server.answers
    # The paused review read back from its checkpoint, with Resume.
    restarted = out["restarted"]
    assert restarted["bar"] == {"value": 2, "max": 5} and not restarted["pause"] and restarted["followShown"], restarted
    assert restarted["count"] == "2 of 5 images reviewed · 1 batch done, 2 left", restarted
    assert (restarted["phase"], restarted["error"], restarted["image"]) == (PAUSED, "", None), restarted

    # Resumed without following: the viewer stayed on the image the user chose.
    assert out["indexAfterRun"] == 0, out["indexAfterRun"]
    ended, checkpoint = out["ended"], out["checkpoint"]
    assert ended["bar"] == {"value": 5, "max": 5} and ended["pause"] is False, ended
    assert ended["count"] == "5 of 5 images reviewed · 3 batches done, 0 left", ended
    assert (checkpoint["status"], ended["error"], ended["resume"]) == ("complete", "", False), (ended, checkpoint)
    # Finished: nothing left to follow.
    assert ended["phase"] == DONE and not ended["followShown"], ended

    # The review's arrow and caliper on image 3 and its key image on image 2 in the
    # marks panel, as the review's; each goes to its image.
    review = [m for m in out["reviewMarks"] if m["review"]]
    assert all(m["badge"] == "AI review" for m in review), out["reviewMarks"]
    assert sorted(m["tool"] for m in review) == ["ArrowAnnotate", "Length"], review
    assert [v["expected"] for v in out["markVisits"]] == [2, 2], out["markVisits"]
    assert all(v["index"] == v["expected"] for v in out["markVisits"]), out["markVisits"]
    assert out["keyBadge"] == "AI review" and out["keyIndex"] == 1, out

    # The caliper re-placed on its zoomed crop (a third of the 128 mm frame) and verified:
    # the marks panel shows its new label and length.
    [measurement] = [m for b in checkpoint["batches"] for m in b["measurements"]]
    assert (measurement["slice"], measurement["label"], measurement["refined"]) == \
        (3, "right lung nodule", True), measurement
    assert abs(measurement["value"] - 128 / 3 * 0.2) < 0.05, measurement
    [caliper] = [v for v in out["markVisits"] if v["value"] is not None]
    assert caliper["id"] == measurement["annotationId"] and caliper["label"] == "AI: right lung nodule", caliper
    shown = re.fullmatch(r"([0-9.]+) mm", caliper["value"])
    assert shown and abs(float(shown.group(1)) - measurement["value"]) < 0.01, caliper
    refine, verify = [json.loads(b["input"][0]["content"][0]["text"])["mode"] for b in server.requests("scan_review_measure")]
    assert (refine, verify) == ("refine", "verify"), (refine, verify)

    # The verdict: the nodule question re-checked, its disagreeing images and the ruling;
    # the effusion question (no everywhere, left out by the impression) unclear.
    assert out["impression"] == answers.stage("scan_review_synthesis", None)["impression"], out["impression"]
    nodule, effusion = out["verdict"]
    assert nodule == {"question": answers.NODULE, "answer": "Yes",
                      "disagreed": ["Yes on Series 7: images 2–3", "No on Series 7: image 1, images 4–5"],
                      "ruling": "Ruling on re-check: " + answers.RULING}, nodule
    assert effusion == {"question": answers.EFFUSION, "answer": "Unclear", "disagreed": [], "ruling": None}, effusion
    assert out["disagreedIndex"] == 1, out
    # The re-check's capture id names none of its images; the ruling stands all the same.
    # (The verdict keeps a ruling's answer and explanation, never a capture id, so the
    # id's coming back null is checked where the re-check returns, in the core tests.)
    [recheck] = server.requests("scan_review_adjudication")
    assert answers.stage("scan_review_adjudication", recheck)["bestCaptureId"] == "not-a-capture-of-this-request"
    assert checkpoint["verdict"]["answers"][0]["ruling"] == answers.RULING, checkpoint["verdict"]

    # The report in the report panel.
    assert out["reportText"] == answers.REPORT == checkpoint["report"], out.get("reportText")
    assert out["reportShown"] == {"picker": False, "focused": True, "bold": ["Technique", "Findings"]}, out["reportShown"]

    # The plan once, before the restart; after it the held batch again, then every stage
    # in turn.
    formats = server.formats
    first = formats[:formats.index("scan_review_report") + 1]
    assert first.count("scan_review_plan") == 1 and first[0] == "scan_review_plan", formats
    later = [f for f in first if f != "scan_review_batch"]
    assert later == ["scan_review_plan", "scan_review_measure", "scan_review_measure", "scan_review_adjudication",
                     "scan_review_synthesis", "scan_review_report"], formats
    # The first review's three batches, the held one and perhaps the one after it (asked
    # while it was held) again after the restart; then the agent's review's.
    assert formats.count("scan_review_batch") >= 5, formats


def check_agent(out, answers):
    """What the agent's viewer tool calls answered, and the review they made."""
    assert out["agentCalls"] == ["get_scan_review", "control_scan_review", "start_scan_review", "navigate_viewer_slice",
                                 "control_scan_review", "control_scan_review", "control_scan_review"], out["agentCalls"]
    # Followed in the viewer, the agent's review lost it once the agent went to image 2,
    # and the answer stayed true: the review, paused and resumed, left the viewer there.
    assert out["agentFollowed"]["following"] and out["agentFollowed"]["note"] is None, out["agentFollowed"]
    assert answers["navigate"]["image"]["slice"] == 2, answers["navigate"]
    assert out["agentMoved"] == {"index": 1, "following": False, "note": FOLLOW_STOPPED, "state": "running"}, out["agentMoved"]
    assert out["markButtons"] > 0 and out["markButtonsOutside"] == 0, (out["markButtons"], out["markButtonsOutside"])
    assert out["afterAgent"]["index"] == 1 and not out["afterAgent"]["following"], out["afterAgent"]
    read = answers["read"]
    assert list(read) == ["running", "processed", "total", "status", "summary", "impression", "confidence",
                          "checklist", "error", "marks"], read
    marks = len([m for m in out["reviewMarks"] if m["review"]])
    assert (read["running"], read["processed"], read["total"], read["marks"]) == (False, 5, 5, marks), read
    assert (read["status"], read["impression"], read["confidence"]) == ("complete", out["impression"], "moderate"), read
    nodule, effusion = read["checklist"]
    assert (nodule["answer"], nodule["yesImages"], nodule["noImages"]) == ("yes", 2, 3) and nodule["ruling"], nodule
    assert (effusion["answer"], effusion["yesImages"], effusion["noImages"]) == ("unclear", 0, 5), effusion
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
