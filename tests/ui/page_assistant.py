#!/usr/bin/env python3
"""The assistant's chat panel in the real program, on a display of Xvfb's, against a
credits gateway on 127.0.0.1 (scripted_responses.py) that answers with the chat's
scripted Responses streams: a refusal while AI is off, an answer streamed with the image
attached, a hostile answer shown as text, tool lines, a stop mid-stream and a rate limit;
and the panels and the conversation brought back after the web process ends while an
answer streams, and again after it ends a second time at once.

    xvfb-run -a page_assistant.py LUMIVANE PAGE PYDICOM_TEST_FILES

LUMIVANE_KEEP_SCREENSHOTS=FOLDER keeps the pictures (assistant-refused.png,
assistant-streaming.png, assistant-hostile.png, assistant-tools.png,
assistant-tools-done.png, assistant-stopped.png, assistant-rate-limit.png, assistant.png).
"""

import os
import shutil
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "page"))
from acts.assistant import CRASH_STEPS, STEPS, check_assistant, check_chat_after_crash  # noqa: E402
from acts.view_value import WebProcessEnder  # noqa: E402
from page_end_to_end import run_act  # noqa: E402
from scripted_responses import ScriptedResponses  # noqa: E402

KEY = "hk-test-" + "assistant"


def main():
    program, page, pydicom_files = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="lumivane-assistant-")
    try:
        ct = os.path.join(work, "ct")
        os.mkdir(ct)
        shutil.copy(os.path.join(pydicom_files, "CT_small.dcm"), ct)
        with ScriptedResponses(STEPS) as gateway:
            out = run_act(program, page, work, "assistant", [ct, gateway.url, KEY])
            held = gateway.held_ended(1)
            requests = list(gateway.requests)
        check_assistant(out, requests, held)
        with ScriptedResponses(CRASH_STEPS) as gateway:
            ender = WebProcessEnder(os.path.join(work, "chatAfterCrash.js"))
            out = run_act(program, page, work, "chatAfterCrash", [ct, gateway.url, KEY], data="crash", on_log=ender)
        check_chat_after_crash(ender, out)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
