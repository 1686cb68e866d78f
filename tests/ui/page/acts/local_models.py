"""What the local models' acts found, and what the test's model-file host was asked."""

import re

UNRECORDED = ("Test reader unrecorded cannot be downloaded by this version: the catalogue does not yet "
              "record the address and checksum of reader-unrecorded.gguf.")
CHECKSUM_FAILURE = "The download did not match its checksum, so it was deleted. Try again."
ELSEWHERE = "Test organs is not available for this computer (linux-x86_64)."
CHANGED = "reader-small.gguf did not match its checksum and was deleted. Press Download to fetch it again."
DONE = r"Downloaded and checked in \d+:\d\d\."

# Each card in each state: its state line, what its actions' row says and its buttons
# (patterns, whole), and its badges; one state each, with only what can be done from it.
CARDS = [
    ("missing", r"Not downloaded", [], [r"Download \(3\.6 MB\)"], ["Recommended for this computer", "Fits this computer"]),
    ("downloading", r"Downloading…", [r".* of 3\.6 MB · .*"], ["Cancel"], None),
    ("cancelled", r"Partly downloaded \(.+\)", [re.escape("Download cancelled.")], [r"Resume download \(.+ left\)", "Delete"], None),
    ("failed", r"Not downloaded", [re.escape(CHECKSUM_FAILURE), r"Or import its files from a folder \(below\)\."], ["Retry"], None),
    ("installed", r"Downloaded", [DONE], ["Verify", "Delete"], ["Recommended for this computer", "In use", "Fits this computer"]),
    ("verified", r"Downloaded", [r"Every file matches its SHA-256 checksum\."], ["Verify", "Delete"], None),
    ("changed", r"Partly downloaded \(600 KB\)", [re.escape(CHANGED)], [r"Download \(3\.0 MB left\)", "Delete"], None),
    ("fetchedAgain", r"Downloaded", [DONE], ["Verify", "Delete"], None),
    ("unrecorded", r"Not downloaded", [re.escape(UNRECORDED)], [], []),
    ("elsewhere", r"Not downloaded", [re.escape(ELSEWHERE)], [], []),
]


def check_cards(cards):
    for name, state, says, buttons, badges in CARDS:
        card = cards[name]
        shown = (card["state"], card["says"], card["buttons"])
        assert re.fullmatch(state, card["state"]), (name, shown)
        assert len(card["says"]) == len(says) and all(re.fullmatch(p, t) for p, t in zip(says, card["says"])), (name, shown)
        assert len(card["buttons"]) == len(buttons) and all(re.fullmatch(p, t) for p, t in zip(buttons, card["buttons"])), (name, shown)
        assert badges is None or card["badges"] == badges, (name, card["badges"])
    # Where a pack cannot be had, nothing says what it would download, nor that it suits
    # this computer.
    for name in ("elsewhere", "unrecorded"):
        assert " download" not in cards[name]["facts"], cards[name]


def check_local_setup(out):
    """The assistant's sentence in local mode without a model, followed to Settings › AI,
    where the model is downloaded; organ segmentation, which cannot be had, says why."""
    assert out["sentence"] == "Download a model for this computer in Settings \u203a AI to use the assistant.", out["sentence"]
    assert out["followed"], out
    offer = out["offer"]
    assert "Test reader small: 3.6 MB download" in offer["assistant"], offer
    assert offer["buttons"] == ["Download (3.6 MB)", "Other models…"], offer
    assert offer["segmentation"] is not None and ELSEWHERE in offer["segmentation"], offer
    assert " of 3.6 MB" in out["progress"], out["progress"]
    assert "The assistant uses Test reader small." in out["done"]["local"], out["done"]
    assert out["done"]["offered"] == ["segmentation"] and out["done"]["inUse"] == ["reader-small"], out["done"]
    assert out["sentenceAfter"] is None, out["sentenceAfter"]


def check_local_models(out, files, requests, tunnels):
    """`requests` are the host's (file name, Range header); `tunnels` the proxy's CONNECTs."""
    small = len(files["reader-small.gguf"]) + len(files["reader-small-proj.gguf"])
    check_cards(out["cards"])
    start = out["start"]
    assert start["badges"] == {"reader-small": ["Recommended for this computer", "Fits this computer"],
                               "reader-large": ["Needs 1000 TB memory"]}, start["badges"]
    assert "Download (3.6 MB)" in start["small"] and "licence Apache-2.0" in start["small"], start["small"]
    # A pack this build cannot download says so before any click, and offers nothing it
    # cannot do: an import is matched by the checksums this version lacks.
    unrecorded = start["unrecorded"]
    assert UNRECORDED in unrecorded["text"], unrecorded
    assert unrecorded["buttons"] == [], unrecorded
    # The bar counts the pack's bytes; the line under it says how much, how fast and how long.
    assert out["progress"]["max"] == small, out["progress"]
    for line in (out["progress"]["text"], out["progressLater"]):
        assert " of 3.6 MB · " in line and "KB/s" in line and line.endswith(" left"), line
    # Cancelled: kept in part, offered again for what is left, and fetched from there.
    cancelled = out["cancelled"]
    assert cancelled["state"] == "partial" and "Download cancelled." in cancelled["text"], cancelled
    assert cancelled["resume"].startswith("Resume download (") and "Retry" not in cancelled["text"], cancelled
    ranged = [r for n, r in requests if n == "reader-small.gguf" and r]
    assert len(ranged) == 1 and ranged[0] != "bytes=0-", requests
    # The resumed bytes were changed: the checksum fails, with Retry and the folder import.
    assert out["failed"]["error"] == CHECKSUM_FAILURE and out["failed"]["retry"], out["failed"]
    assert "Not downloaded" in out["failed"]["text"] and "import its files from a folder" in out["failed"]["text"], out["failed"]
    # Retried whole; the first assistant model downloaded is the one used.
    # (The runnable pack, fetched last, is left out.)
    before_warm = [r for r in requests if not r[0].startswith(("llama-server", "reader-warm"))]
    # Then the file whose byte was changed, alone, fetched again whole.
    assert before_warm[-4:-1] == [("reader-small.gguf", None), ("reader-small-proj.gguf", None), ("reader-small.gguf", None)], requests
    assert out["installed"]["inUse"] and "Uses Test reader small." in out["installed"]["assistant"], out["installed"]
    assert "Downloaded and checked in " in out["installed"]["text"], out["installed"]
    # Outside local mode there is no warm-up to offer; a verification that passes says so.
    assert not out["installed"]["warmUp"] and "Warm-up runs in local mode" in out["installed"]["assistant"], out["installed"]
    assert out["verified"] == "Every file matches its SHA-256 checksum.", out["verified"]
    assert out["warmUpRefused"] == "This pack has no model files.", out["warmUpRefused"]
    # The warm-up of a pack it can run: started, the server's start, its notice while the
    # model reads its instructions, then its end.
    assert out["warmUp"]["lines"] == ["Starting the local assistant…", "Loading Test reader warm on this computer…",
                                      "Preparing Test reader warm: it reads its instructions once (about a minute)…",
                                      "The local assistant is ready."], out["warmUp"]
    assert not out["warmUp"]["error"], out["warmUp"]
    assert out["used"]["setting"] == "reader-large" and "Uses Test reader large." in out["used"]["assistant"], out["used"]
    # Deleted only once the question was answered yes; the choice goes with it.
    assert out["keptOnNo"] == "installed", out
    large = next(p for p in out["deleted"]["status"]["packs"] if p["id"] == "reader-large")
    assert large["state"] == "missing" and not large["inUse"] and out["deleted"]["setting"] is None, out["deleted"]
    assert out["deleted"]["status"]["usedBytes"] == small, out["deleted"]["status"]
    assert "Uses Test reader small." in out["deleted"]["assistant"], out["deleted"]
    # Every download went to the catalogue's host, by its own name.
    assert tunnels and set(tunnels) == {"huggingface.co:443"}, tunnels
