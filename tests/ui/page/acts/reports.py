"""What the report's acts found: the panel (template, observations, copy) and the
report found again."""


def check_report_panel(out):
    """The template found and its sections as the report's start, the observations with
    their images, the text saved and copied."""
    assert out["startText"] == out["templateContent"] and out["startText"].startswith("CLINICAL HISTORY:"), out["startText"]
    assert out["firstGroup"] == "CT", out["firstGroup"]
    assert out["best"] == "CT Chest" and out["template"] == "CT Chest", out
    # The phantom's series number is 7; the stack opens on its middle image.
    opened = out["openedIndex"]
    assert out["observations"] == [
        {"text": "Small nodule in the upper left quadrant.", "link": "Series 7, image %d" % (opened + 1)},
        {"text": "No pleural effusion.", "link": None}], out["observations"]
    assert out["backIndex"] == opened, out
    saved = out["saved"]
    assert saved and saved["templateId"] == "ct/chest" and saved["text"] == out["text"], saved
    first, second = saved["observations"]
    assert first["view"]["target"]["instanceUID"] == out["instanceAtOpen"], first
    assert first["view"]["target"]["frame"] == 1 and first["view"]["display"]["width"] > 0, first
    assert "view" not in second, second
    assert out["draftShown"] is False and out["aiHint"] == "Set up AI in Settings to draft the report with AI.", out
    assert out["copyStatus"] == "The report is on the clipboard.", out["copyStatus"]
    copied, = out["_clipboard"]
    assert copied["text"] == out["text"], (copied, out["text"])
    assert copied["html"] and "<h4>FINDINGS</h4>" in copied["html"] and "<strong>Small nodule.</strong>" in copied["html"], copied


def check_report_again(again, out):
    """The report of `out` (check_report_panel's) found again in the next start."""
    assert again["template"] == "CT Chest", again
    assert again["observations"] == [o["text"] for o in out["observations"]], again
    assert again["links"] == [out["observations"][0]["link"]] and again["text"] == out["text"], again
