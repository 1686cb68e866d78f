"""What the anatomy acts found: the run cancelled and to its end, the measurements with
their image links, the overlay over the stack and the planes, the 3D surface, and the
screening."""

import math

from acts.viewer import DRAWN_WITHIN
from acts.viewer_input import check_rounds_kept, print_session

LIVER_RGB = [221, 130, 101]
OUTLINE_RGB = [255, 196, 64]


def check_cancel(out, choices):
    """The structures a CT offers; a run cancelled while the service held its answer."""
    assert out["choices"] == choices, out["choices"]
    assert out["cancelShown"] and out["cancelHidden"], out
    assert out["status"] == "Cancelled.", out["status"]
    # Said in the muted colour of a note, not in the failures' red.
    assert not out["cancelledAsFailure"] and out["cancelledColour"] == "rgb(140, 150, 171)", out
    texts = [text for kind, text in out["events"]]
    assert all(kind == "anatomy" for kind, _ in out["events"]), out["events"]
    assert texts[0] == "Checking the segmentation service…" and "Running TotalSegmentator…" in texts, texts
    assert texts[-1] is None, texts
    assert out["saved"] is None, out["saved"]


def check_table(out, sphere_ml):
    """The liver found with the sphere's volume, the spleen not found, and the overlay
    drawn without a refusal; each cell as the saved record holds it; each image link goes
    to its image."""
    assert out["statusAfterOverlay"] == "Segmented.", out["statusAfterOverlay"]
    assert out["events"][-1] == ["anatomy", None], out["events"]
    liver = next(m for m in out["record"]["structures"] if m["id"] == "liver")
    assert abs(liver["volumeMl"] - sphere_ml) < 0.05 * sphere_ml, (liver, sphere_ml)
    dash = lambda v, unit="": "–" if v is None else "%s%s" % (fmt(v), unit)
    measures = {"Volume": dash(liver["volumeMl"], " mL"), "Mean HU": dash(liver["meanHu"]),
                "Core HU": dash(liver.get("coreHu")), "Core fat": dash(liver.get("coreFatPercent"), " %"),
                "Extent": " × ".join(fmt(v) for v in liver["extentMm"]) + " mm",
                "Images": "%d–%d" % (liver["firstImage"], liver["lastImage"]), "Largest on": str(liver["largestImage"])}
    truncated = "cut off by the scan's edge" if liver["truncated"] else ""
    assert out["rows"] == [{"structure": "liver", "title": "Liver" + truncated, "measures": measures},
                           {"structure": "spleen", "title": "Spleen", "measures": {"Found": "no"}}], out["rows"]
    wanted = [str(liver["firstImage"]), str(liver["lastImage"]), str(liver["largestImage"])]
    assert out["links"] == [[w, int(w)] for w in wanted], out["links"]


def near(rgba, rgb):
    return all(abs(a - b) <= 3 for a, b in zip(rgba[:3], rgb))


def fmt(v):
    """A number as the page writes it (JavaScript's shortest form)."""
    return str(int(v)) if float(v).is_integer() else repr(float(v))


def check_shown(out, centre, radius, table_rows):
    """After a restart the result's table is the one the sitting that made it showed, the
    structure not found among its rows; the stack's overlay is the route's mask; the
    planes' overlays lie on the sphere; the surface is the sphere's, turned and zoomed in
    the 3D view."""
    assert out["restoredRows"] == table_rows, (out["restoredRows"], table_rows)
    assert out["surfacesDrawnAfter"] is not None and out["surfacesDrawnAfter"] <= DRAWN_WITHIN, out["surfacesDrawnAfter"]
    assert out["status"] == "Shown from the saved segmentation.", out["status"]
    # The canvas keeps its colours premultiplied by the opacity: a unit or two off.
    assert {p["mask"] for p in out["stack"]} == {0, 1}, out["stack"]
    for p in out["stack"]:
        assert (p["shown"][3] > 0) == (p["mask"] == 1), p
        assert p["mask"] == 0 or near(p["shown"], LIVER_RGB), p
    assert out["hidden"][3] == 0 and near(out["shownAgain"], LIVER_RGB), (out["hidden"], out["shownAgain"])
    # The liver's opacity slider sets its alpha: half by default, whole at 100.
    assert out["opacityBefore"] == 50 and abs(out["shownAgain"][3] - 128) <= 1, (out["opacityBefore"], out["shownAgain"])
    assert out["opaque"][3] == 255 and near(out["opaque"], LIVER_RGB), out["opaque"]
    assert [p["name"] for p in out["planes"]] == ["Axial", "Coronal", "Sagittal"], out["planes"]
    for plane in out["planes"]:
        assert plane["inside"] >= 5 and plane["outside"] >= 5 and plane["wrong"] == [], plane
    label, triangles = out["surfaces"].split(":")
    assert label == "1" and int(triangles) > 100, out["surfaces"]
    low, high = out["surfaceBox"]["low"], out["surfaceBox"]["high"]
    for i in range(3):
        assert abs((low[i] + high[i]) / 2 - centre[i]) < 2, (low, high, centre)
        assert abs(high[i] - low[i] - 2 * radius) < 5, (low, high, radius)
    assert out["turnDegrees"] > 5, out["turnDegrees"]
    zoom = out["zoom"]
    assert zoom["after"] < zoom["before"] or zoom["distanceAfter"] < zoom["distanceBefore"], zoom


def check_screen(out):
    """The organs listed with their images, the top finding's organ outlined first over
    the segmentation made before, which stays; the findings by score; another organ
    outlined at its largest image."""
    # Segment with nothing ticked says why, as a note, until a structure is ticked.
    assert out["noneChosen"] == "Tick the structures to segment first." and not out["noneChosenAsFailure"], out
    assert out["afterTicked"] == "", out["afterTicked"]
    # The segmentation made a moment before stays beside the screening, drawn under the outline.
    assert out["beside"] == {"structures": ["liver"], "status": "Shown from the saved segmentation."}, out["beside"]
    assert out["liverPixels"] > 50, out["liverPixels"]
    assert out["mrRefusal"] == "ORVEX works on CT series only." and out["afterCt"] == "", out
    assert out["events"][-1] == ["orvex", None], out["events"]
    assert [o["id"] for o in out["organs"]] == ["spleen", "liver"], out["organs"]
    assert out["organs"][0]["on"] and not out["organs"][1]["on"], out["organs"]
    assert out["topImage"][0] == out["topImage"][1], out["topImage"]
    assert near(out["outline"], OUTLINE_RGB), out["outline"]
    assert out["findings"] == [["Splenomegaly", "Spleen", "0.91"], ["Hepatic steatosis", "Liver", "0.62"],
                               ["Liver lesion", "Liver", "0.18"]], out["findings"]
    assert out["outlinedImage"] == out["largest"] and out["nowOn"] == ["liver"], out
    # Another study opened over MPR: its planes only, no outline of the CT's over them.
    assert sum(p["labels"] for p in out["planesBefore"]) >= 2, out["planesBefore"]
    assert all("MR ·" in p["text"] and not p["labels"] for p in out["planesAfter"]), out["planesAfter"]
    # Its panel holds nothing of the CT's: no table, no screening, no link into the CT's images.
    empty = {"structures": [], "organs": [], "findings": 0, "links": [], "status": "", "screenStatus": "", "cancel": False}
    assert out["mrPanel"] == empty, out["mrPanel"]
    # Back on the CT, both its saved results, as opening it fresh shows them.
    ct = out["ctPanel"]
    assert (ct["structures"], ct["organs"], ct["findings"]) == (["liver"], ["spleen", "liver"], 3), ct
    assert ct["links"] and ct["status"] == "" and not ct["cancel"], ct
    # The CT's run under way while the MR is shown: neither its status nor its cancel in
    # the MR's panel, only why Segment waits; nor its result once it ends, which is saved
    # and shown with the CT opened again.
    assert out["mrDuringRun"] == dict(empty, status="A segmentation of another series is running."), out["mrDuringRun"]
    assert out["mrAfterRun"] == empty, out["mrAfterRun"]
    before, after = out["savedByRun"]
    assert after and after != before, out["savedByRun"]
    back = out["ctAfterRun"]
    assert (back["structures"], back["organs"], back["status"], back["cancel"]) == (["liver", "kidney_left"], ["spleen", "liver"], "", False), back


def grouped(v):
    """A volume as the assistant writes it: rounded half up, thousands grouped."""
    return "{:,}".format(math.floor(v) + (1 if v - math.floor(v) >= 0.5 else 0))


# The decisions service's script for the assistant's act: each message to its operation.
ASSISTANT_SCRIPT = {
    "show me the liver": {"operation": ["show_anatomy", 0.95], "compound": 0.02, "show_anatomy_target": ["liver", 0.96]},
    "show the liver in 3D": {"operation": ["show_3d", 0.94], "compound": 0.02, "show_3d_target": ["liver", 0.95]},
    "show this scan in 3D": {"operation": ["show_3d", 0.94], "compound": 0.02, "show_3d_target": ["volume", 0.95]},
    "screen this CT": {"operation": ["screen_abdomen", 0.93], "compound": 0.02},
}


def check_assistant(out):
    """Each request ran its viewer tool and was answered with the sentence made from what
    the tool answered: the liver's measurements and the image shown; the liver's surface,
    then the whole volume, in the 3D view; the flagged findings and the organ outlined."""
    liver, liver_3d, volume_3d, screen = out["turns"]
    assert [c["name"] for c in liver["calls"]] == ["segment_anatomy"] and liver["routes"] == ["action"], liver
    m = next(s for s in out["segmentation"]["structures"] if s["id"] == "liver")
    partial = " It extends beyond the scanned range, so that volume is partial." if m["truncated"] else ""
    want = ("The liver measures %s mL (mean %s HU) and spans images %d\u2013%d; it is highlighted.%s "
            "Showing image %d, where the liver is largest."
            % (grouped(m["volumeMl"]), fmt(m["meanHu"]), m["firstImage"], m["lastImage"], partial, m["largestImage"]))
    assert liver["answer"] == want, (liver["answer"], want)
    assert liver["image"] == m["largestImage"], (liver["image"], m)
    assert liver["view3d"] is None, liver["view3d"]

    # The liver's surface: the same findings, then the model in the 3D view.
    assert [c["name"] for c in liver_3d["calls"]] == ["show_3d_model"], liver_3d
    assert liver_3d["calls"][0]["args"] == {"structures": ["liver"]}, liver_3d["calls"]
    assert liver_3d["answer"] == want + " The 3D model is open; drag it to rotate.", liver_3d["answer"]
    assert liver_3d["image"] == m["largestImage"], liver_3d
    label, triangles = liver_3d["view3d"]["surfaces"].split(":")
    assert label == "1" and int(triangles) > 100, liver_3d["view3d"]
    assert liver_3d["view3d"]["actors"] == ["vtkActor"] and liver_3d["view3d"]["message"] == "", liver_3d["view3d"]

    # No structure: the series' volume rendered whole in place of the surfaces.
    assert [c["name"] for c in volume_3d["calls"]] == ["show_3d_model"], volume_3d
    assert volume_3d["calls"][0]["args"] == {"structures": []}, volume_3d["calls"]
    assert volume_3d["answer"] == "The 3D view is open; drag it to rotate.", volume_3d["answer"]
    assert volume_3d["view3d"] == {"surfaces": None, "actors": ["vtkVolume"], "message": ""}, volume_3d["view3d"]

    assert [c["name"] for c in screen["calls"]] == ["screen_abdomen"] and screen["routes"] == ["action"], screen
    spleen = next(o for o in out["screening"]["organs"] if o["id"] == "spleen")
    want = ("ORVEX flags splenomegaly (spleen, 0.91), hepatic steatosis (liver, 0.62). The spleen is outlined on "
            "image %d, where it is largest. These are research-model scores for review, not a diagnosis."
            % spleen["largestImage"])
    assert screen["answer"] == want, (screen["answer"], want)
    assert screen["image"] == spleen["largestImage"], (screen["image"], spleen)


# The back end's sentences that send the user to download a model, and what the page says
# instead while this version cannot download one for this computer.
SENT_TO_DOWNLOAD = {
    "segmentation": ("Download TotalSegmentator in Settings \u203a AI to find organs on this computer.",
                     "This version cannot download TotalSegmentator for this computer, so organs cannot be found on it."),
    "assistant": ("Download a model for this computer in Settings \u203a AI to use the assistant.",
                  "This version cannot download a model for this computer, so the assistant cannot run on it. "
                  "Choose Cloud in Settings \u203a AI to use it."),
}


def check_reopened(out):
    """Both saved results back on reopening, none of the screening's organs outlined over
    the structures; the local run's and the assistant's sentences true for what this
    version can download; the refusals (the run's, voice mode's) gone once Cloud is chosen
    again."""
    # Five panels in a window 1,440 wide: none cut at the window's edge; the newest, the
    # anatomy, open with its close button in view.
    fit = out["fit"]
    assert fit["cut"] == [] and "Anatomy" in fit["open"] and fit["closeInView"], fit
    assert out["reopened"] == {"structures": ["liver", "kidney_left"], "organs": ["spleen", "liver"], "outlined": 0, "findings": 3}, out["reopened"]
    for kind, said in (("segmentation", out["localRefusal"]), ("assistant", out["assistantSentence"])):
        download, instead = SENT_TO_DOWNLOAD[kind]
        assert said == (download if out["downloadable"][kind] else instead), (kind, said, out["downloadable"])
    assert out["afterCloud"] == "", out["afterCloud"]
    # Voice mode's refusal in local mode lasts only while local mode does.
    assert out["voiceLocal"] == "Voice mode needs Audrix, a cloud service; it is off in local mode.", out["voiceLocal"]
    assert out["voiceAfterCloud"] == "", out["voiceAfterCloud"]


def check_session(out):
    """The liver drawn over the stack and the planes and its surface in the 3D view, shown
    and closed five times: each round draws the surface and hides the liver again, and no
    round leaves a volume's texture on the GPU that the first did not, nor the 3D view the
    buffers of its surfaces; the web process gives back what each round took and cine
    keeps its rate."""
    first = out["rounds"][0]
    for i, step in enumerate(out["rounds"]):
        assert step["surfaces"] == first["surfaces"] and step["surfaces"], (i, step)
        assert step["hidden"], (i, step)
        assert sorted(step["textures"]) == sorted(first["textures"]), (i, step["textures"], first["textures"])
        before, after = step["buffers3d"]
        assert after == before, (i, "GL buffers before the 3D view opened and after it closed", before, after)
    print_session("overlays", out, "overlays ")
    check_rounds_kept("overlays", out, "overlays ")


LOCAL_STOP = "Local mode was turned on, which stopped the cloud segmentation: nothing more is sent out."
MUTED = "rgb(140, 150, 171)"


def check_local_stop(out):
    """The saved structures drawn over the series with the Anatomy panel closed; a run
    stopped by local mode says why in the muted colour of a note, also said when the
    series is shown again after another study."""
    assert out["drawnClosed"] == "drawn" and out["panelClosed"], out
    for name in ("stayed", "away"):
        assert out[name] == {"text": LOCAL_STOP, "failure": False, "colour": MUTED}, (name, out[name])
