"""What the X-ray anatomy act found: the status while the run ran, a first run cancelled,
the structures of the test service's maps, their overlay over the image at two
opacities, one hidden and a centre marked."""

LUNGS = (86, 164, 236)


def check_brevix_overlay(out):
    assert out["status"].startswith("Running Brevix\u2026") or out["status"] == "Reading the image\u2026", out
    assert out["whileRunning"] == {"cancel": True, "find": True}, out["whileRunning"]
    assert out["cancelled"] == {"cancel": False, "status": "", "error": "Cancelled.", "structures": 0}, out["cancelled"]
    # Said in the muted colour of a note, not in the failures' red.
    assert out["cancelledColour"] == "rgb(140, 150, 171)", out["cancelledColour"]
    assert out["afterRun"] == {"cancel": False, "status": ""}, out["afterRun"]
    assert out["structures"] == ["Clavicles", "Rib 4", "T1 vertebra", "Lungs", "Heart"], out["structures"]
    assert out["meta"].startswith("5 structures \u00b7 fake-brevix \u00b7 "), out["meta"]
    # Inside the lungs: their colour at the inner fill's strength (0.16) under the
    # overlay's opacity (0.7); outside every shape, nothing.
    r, g, b, a = out["lung"]
    assert 20 <= a <= 40 and all(abs(c - e) <= 24 for c, e in zip((r, g, b), LUNGS)), out["lung"]
    assert out["outside"][3] == 0, out["outside"]
    # At full opacity the same fill (0.16 of 255) is drawn whole: 0.7 of it was shown.
    assert out["opacityShown"] == 70, out["opacityShown"]
    opaque = out["lungOpaque"][3]
    assert 36 <= opaque <= 46 and abs(opaque * 0.7 - a) <= 3, (out["lungOpaque"], out["lung"])
    assert out["heart"][3] > 0 and out["heart"][0] > out["heart"][2], out["heart"]  # red over blue
    assert out["lungHidden"][3] == 0 and out["heartStill"][3] > 0, out
    # The centre's mark is drawn in solid yellow.
    r, g, b, a = out["centre"]
    assert a > 200 and r > 200 and g > 180 and b < 160, out["centre"]
    assert out["centreButtonOn"] is True, out
    # Found again: the kept result, every structure shown, and the panel saying why.
    assert out["again"] == {"text": "This image's anatomy was found before: that result is shown again, with every structure.",
                            "structures": 5, "shown": 5, "centres": 0}, out["again"]
