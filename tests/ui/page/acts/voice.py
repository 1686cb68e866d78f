"""What the voice act found, and what the speech service stand-in saw."""


def check_voice(out, stopped, peer_log):
    assert out["off"]["phase"] == "off" and out["off"]["label"] == "Voice off" and not out["off"]["meter"], out["off"]
    listening = out["listening"]
    assert listening["phase"] == "listening" and listening["label"] == "Listening" and listening["meter"], listening
    # The tone's RMS, 0.2/sqrt(2), on the meter's square-root scale: 2 * sqrt(0.1414) = 75%.
    assert listening["level"] == "75%", listening
    hearing = out["hearing"]
    assert hearing["label"] == "Hearing you" and hearing["interim"].startswith("Small pleural"), hearing
    # The utterance is the user's message, answered as a typed one would be.
    user = [e for e in out["chat"] if e["kind"] == "chat-msg user"]
    assert user == [{"kind": "chat-msg user", "text": "Small pleural effusion."}], out["chat"]
    assert out["afterUtterance"]["interim"] == "", out["afterUtterance"]
    assert out["stopped"] == {"phase": "off", "label": "Voice off", "meter": False, "level": "0%", "interim": "", "error": ""}, out["stopped"]
    assert out["phases"][:4] == ["starting", "listening", "hearing", "listening"] and out["phases"][-1] == "off", out["phases"]
    refused = out["refused"]
    assert refused["error"] == "Voice mode is not configured. Add a Audrix API key in Settings.", refused
    # The sessions that could not go on, each with its sentence.
    for name, text in (("missing", "No microphone was found."),
                       ("closed", "The voice connection closed. Click the orb to reconnect.")):
        assert stopped[name] == {"phase": "error", "label": "Voice stopped", "meter": False, "level": "0%",
                                 "interim": "", "error": text}, (name, stopped[name])

    # The stand-in: for the dictation and then the closing service, a token asked with
    # the key, the socket opened with the token alone, audio in whole samples, and a close
    # 1000 (the stop's, then the service's own). Without a microphone nothing was asked.
    tokens = [e for e in peer_log if e["kind"] == "token"]
    assert [(e["path"], e["auth"]) for e in tokens] == [("/dictate/v1/tokens", "Bearer voice-key"),
                                                        ("/close1000/v1/tokens", "Bearer voice-key")], tokens
    opened = [e for e in peer_log if e["kind"] == "open"]
    assert [e["path"] for e in opened] == ["/dictate/v1/listen", "/close1000/v1/listen"], opened
    assert all(e["offered"] == "bearer, tok/abc+=" and e["authorization"] is None for e in opened), opened
    messages = [e for e in peer_log if e["kind"] == "message"]
    assert messages and all(m["binary"] and m["length"] % 2 == 0 for m in messages), messages[:3]
    assert [e["code"] for e in peer_log if e["kind"] == "close"] == [1000, 1000], peer_log[-3:]


def check_statuses_refused(refused):
    """The refused voice status and review status, each said where the user sees it."""
    assert refused["voice"] == {"phase": "error", "label": "Voice stopped", "meter": False, "level": "0%",
                                "interim": "", "error": "This test start refuses voice_status."}, refused["voice"]
    assert refused["review"] == "This test start refuses review_status.", refused["review"]
