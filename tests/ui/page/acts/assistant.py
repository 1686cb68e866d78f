"""What the assistant's act found, and what the scripted gateway was asked."""

import base64
import json

from scripted_responses import answer_stream, stream_events

STOPPED = "The response was stopped."
HOSTILE_TEXT = ('<img src=x onerror="window.lumivaneHostile=1"> [open the report](javascript:window.lumivaneHostile=2) '
                '<a href="javascript:window.lumivaneHostile=3">details</a>')
FORMATTED_ELEMENTS = {"h2", "h3", "h4", "h5", "h6", "p", "br", "strong", "ul", "ol", "li"}
FORMATTED = ("**Findings:** an *incidental* `4 mm` nodule.\n\n- right lower lobe\n- _stable_ since 2024\n\n"
             "See [the guideline](https://example.org/fleischner). <script>window.lumivaneHostile=5</script>"
             '<img src=x onerror="window.lumivaneHostile=6">')
LOCAL_STOP = "Local mode was turned on, which stopped the cloud answer: nothing more is sent out."
REJECTED_KEY = "The AI provider rejected the API key. Check it in Settings \u203a AI."


def error_stream(code, message):
    """responses_rate_limit.sse failing with the provider's error `code` and `message`."""
    return [e.replace(b'"rate_limit_exceeded"', json.dumps(code).encode())
            .replace(b'"Rate limit reached for gpt-6-nova on tokens per min. Please try again in 20s."', json.dumps(message).encode())
            for e in stream_events("responses_rate_limit.sse")]


# The gateway's steps, one a model request, in the act's order.
STEPS = [("responses_answer.sse", "paced"), ("responses_hostile.sse", "whole"),
         ("responses_three_calls.sse", "whole"), ("responses_answer.sse", "whole"),
         ("responses_answer.sse", "held"), ("responses_rate_limit.sse", "whole"),
         (error_stream("invalid_api_key", "Incorrect API key provided."), "whole"),
         (answer_stream(FORMATTED), "whole"), ("responses_answer.sse", "silent"), ("responses_answer.sse", "silent")]


def texts(heard):
    return [e if e == "idle" else e["type"] for e in heard]


def check_assistant(out, requests, held_closed):
    # AI off: the refusal's sentence, the words kept for another try, no turn.
    assert out["offStatus"]["configured"] is False and out["offStatus"]["problem"] == out["offStatus"]["expected"], out["offStatus"]
    refused = out["refused"]
    assert refused["notice"] == out["offStatus"]["expected"] and refused["entries"] == [], refused
    assert refused["input"] == "hello" and refused["answering"] is False, refused
    on = out["onStatus"]
    assert on["open"] and "Lumivane Credits" in on["line"] and "Data goes to Halvorix" in on["line"], on
    # Turning AI on started a new conversation in the back end: the old refusal went with it.
    assert on["notice"] == "" and on["input"] == "hello", on

    # The image attached, the answer streamed in: partly there while the turn ran.
    assert out["shiftEnter"] == {"taken": False, "answering": False}, out["shiftEnter"]
    assert out["enterTaken"] is True
    streaming = out["streaming"]
    assert streaming["answering"] and streaming["input"] == "", streaming
    assert "A chest CT in a soft-tissue window.".startswith(streaming["answer"]), streaming
    answered = out["answered"]
    assert answered["entries"] == [
        {"kind": "chat-msg user", "text": "what is on this image?With the current image"},
        {"kind": "chat-msg answer", "text": "A chest CT in a soft-tissue window."}], answered["entries"]
    assert texts(answered["heard"]) == ["text", "text", "text", "done", "idle"], answered["heard"]

    # The hostile answer: its markup is text, its Markdown bold the renderer's own.
    hostile = out["hostile"]
    assert HOSTILE_TEXT in hostile["text"] and "<script>window.lumivaneHostile=4</script><b>raw</b>" in hostile["text"], hostile
    assert hostile["ran"] is None and hostile["inPanel"] == 0, hostile
    assert all(e["tag"] in FORMATTED_ELEMENTS and e["attributes"] == [] for e in hostile["elements"]), hostile["elements"]
    assert {"tag": "strong", "attributes": []} in hostile["elements"], hostile["elements"]

    # Three tool lines, run by the viewer: the one image of CT_small has no image 12, the
    # window and the capture are done, and the viewport shows the window.
    tools = out["tools"]
    assert [line["state"] for line in tools["lines"]] == ["error", "done", "done"], tools["lines"]
    assert "failed" in tools["lines"][0]["text"] and "Image 12 is beyond the 1 images of this series." in tools["lines"][0]["text"], tools["lines"]
    assert [c["name"] for c in tools["calls"]] == ["navigate_viewer_slice", "set_viewer_window", "capture_viewport"], tools
    assert tools["shown"]["image"] == {"index": 0, "count": 1} and "W 400" in tools["shown"]["window"], tools["shown"]
    assert texts(tools["heard"])[-2:] == ["done", "idle"], tools["heard"]

    # A new chat refused while the answer streams; the stop ends the turn, chat-idle last.
    assert out["newChatRefused"]["notice"] == "Stop the response before starting a new chat.", out["newChatRefused"]
    stopped = out["stopped"]
    # What had streamed in stays, the stop's sentence after it; the refusal went with the turn.
    user, partial, said = stopped["last"]
    assert user["text"] == "Describe the whole study." and said == {"kind": "chat-stopped", "text": STOPPED}, stopped
    # The user's own Stop is said in the muted colour of a note, not in the failures' red.
    assert stopped["colour"] == "rgb(140, 150, 171)", stopped
    assert partial["kind"] == "chat-msg answer" and partial["text"].startswith("A chest CT"), stopped
    assert stopped["notice"] == "", stopped
    # New chat and Stop leave the keyboard in the message box, for the next words.
    assert out["newChatRefused"]["typing"] and stopped["typing"], (out["newChatRefused"], stopped)
    assert stopped["heard"][-2:] == [{"type": "error", "message": STOPPED}, "idle"], stopped["heard"]
    assert "done" not in texts(stopped["heard"]), stopped["heard"]
    assert held_closed == [True], held_closed

    # The rate limit in the provider's words.
    limited = out["rateLimited"]
    assert limited["last"]["kind"] == "chat-error" and "Rate limit reached" in limited["last"]["text"], limited
    assert texts(limited["heard"]) == ["error", "idle"], limited["heard"]
    # The key refused: the sentence names the place that holds the key, and following it
    # by its names shows the key's field.
    rejected = out["rejectedKey"]
    assert rejected["last"]["kind"] == "chat-error" and rejected["last"]["text"].startswith(REJECTED_KEY), rejected
    assert rejected["place"] == "Settings \u203a AI" and rejected["found"] and rejected["keyField"], rejected

    assert out["kept"]["before"] > 6 and out["kept"]["same"], out["kept"]
    assert out["newChat"] == {"generation": 1, "empty": True}, out["newChat"]

    # The answer's Markdown formatted by the page's renderer; its markup inert; the link
    # for the system's browser, the window still on its page.
    formatted = out["formatted"]
    assert formatted["tags"] == ["p", "strong", "em", "code", "ul", "li", "li", "em", "p", "a"], formatted
    assert formatted["link"] == {"href": "https://example.org/fleischner", "target": "_blank", "text": "the guideline"}, formatted
    assert "<script>window.lumivaneHostile=5</script>" in formatted["text"] and formatted["ran"] is None, formatted
    assert formatted["stayed"], formatted
    # The provider that never answered: the time waited beside Stop, gone with the turn.
    waited = out["waited"]
    assert waited["answering"] and waited["text"].startswith("No answer for ") and waited["after"], waited
    # Local mode chosen mid-answer: every exchange before it kept, the turn's end noted in
    # the muted colour of the user's own Stop, and the line where the new conversation
    # begins; Cloud chosen again, the note says the stop alone.
    local = out["localStop"]
    before = local["before"]
    assert len(before) == 4 and local["after"][:len(before)] == before, local
    asked, *answered, note, restart = local["after"][len(before):]
    assert asked["text"] == "Describe it again." and all(e["kind"] == "chat-msg answer" for e in answered), local["after"]
    assert note == {"kind": "chat-stopped", "text": LOCAL_STOP} and local["colour"] == "rgb(140, 150, 171)", local
    assert restart["kind"] == "chat-restart", restart
    assert out["cloudAgain"][:len(before)] == before, out["cloudAgain"]
    assert {"kind": "chat-stopped", "text": STOPPED} in out["cloudAgain"][len(before):], out["cloudAgain"]
    assert out["cloudAgain"][-1]["kind"] == "chat-restart", out["cloudAgain"]

    # What the gateway was asked: each request as the assistant's loop sends it; the image
    # attached to the first message as a PNG of the viewport.
    assert len(requests) == len(STEPS), [r["input"][-1] for r in requests]
    for body in requests:
        assert body["store"] is False and body["parallel_tool_calls"] is False and body["stream"] is True, body.keys()
        assert len(body["tools"]) == 33 and all(t["strict"] for t in body["tools"]), len(body["tools"])
    first = requests[0]["input"]
    assert len(first) == 1 and first[0]["role"] == "user", first
    text_part, image_part = first[0]["content"]
    assert text_part == {"type": "input_text", "text": "what is on this image?"}, text_part
    assert image_part["detail"] == "auto" and image_part["image_url"].startswith("data:image/png;base64,"), image_part["detail"]
    png = base64.b64decode(image_part["image_url"].split(",", 1)[1], validate=True)
    assert png[:8] == b"\x89PNG\r\n\x1a\n" and len(png) > 1000, len(png)
    # The tool calls answered by call id in the next request.
    outputs = [i for i in requests[3]["input"] if i.get("type") == "function_call_output"]
    assert [o["call_id"] for o in outputs] == ["call_nav", "call_win", "call_cap"], outputs
    # The model reads the viewer's own sentence, and the view after the window.
    assert outputs[0]["output"] == [{"type": "input_text", "text": "Image 12 is beyond the 1 images of this series."}], outputs[0]
    window = json.loads(outputs[1]["output"][0]["text"])["image"]
    assert (window["windowWidth"], window["windowCenter"]) == (400, 40), window


def slow_answer_stream():
    """responses_answer.sse with its middle words sent two letters at a time: paced, the
    answer streams for some seconds, through a reload of the page."""
    events = []
    for event in stream_events("responses_answer.sse"):
        if b'"delta":"in a soft-tissue window"' not in event:
            events.append(event)
            continue
        words = "in a soft-tissue window"
        for at in range(0, len(words), 2):
            events.append(event.replace(b'"delta":"in a soft-tissue window"', b'"delta":"' + words[at:at + 2].encode() + b'"'))
    return events


CRASH_STEPS = [("responses_answer.sse", "whole"), (slow_answer_stream(), "paced")]
INTERRUPTED = "The page was reloaded while this answer came in, so the rest of it is not shown."
ANSWER = "A chest CT in a soft-tissue window."


def check_chat_after_crash(ender, out):
    """Both reloads bring back the panels open and the conversation as it was, the answer
    under way cut off where it was seen and said so in grey, nothing of its rest; the
    second end leaves the window's own page with its sentence and link, which loads the
    page again."""
    assert len(ender.ended) >= 2, ender.ended
    before = out["before"]
    assert {"Assistant", "Report"} <= set(before["panels"]), before
    entries = before["entries"]
    assert [e["kind"] for e in entries] == ["chat-msg user", "chat-msg answer", "chat-msg user", "chat-msg answer"], entries
    assert entries[1]["text"] == ANSWER and ANSWER.startswith(entries[3]["text"]) and entries[3]["text"] != ANSWER, entries
    # Brought back as far as the page before the end saw it (further than the act's look
    # at it), said to be cut off; nothing of the rest, and nothing more at the next load.
    reloaded = out["reloaded"]["entries"]
    assert reloaded[:3] == entries[:3] and len(reloaded) == 5, (entries, reloaded)
    assert reloaded[3]["kind"] == "chat-msg answer" and reloaded[3]["text"].startswith(entries[3]["text"]), (entries, reloaded)
    assert ANSWER.startswith(reloaded[3]["text"]) and reloaded[3]["text"] != ANSWER, reloaded
    assert reloaded[4] == {"kind": "chat-stopped", "text": INTERRUPTED}, reloaded
    assert out["again"]["entries"] == reloaded, (reloaded, out["again"]["entries"])
    for name in ("reloaded", "again"):
        seen = out[name]
        assert set(seen["panels"]) == set(before["panels"]), (name, before["panels"], seen["panels"])
        assert seen["interruptedColour"] == ["rgb(140, 150, 171)"], (name, seen["interruptedColour"])
    page = out["stoppedPage"]
    assert page["text"].startswith("Lumivane's page stopped again right after it was loaded again."), page
    assert page["link"] == "Load the page again", page
    assert out["again"]["href"] == "/index.html", out["again"]
