#!/usr/bin/env python3
"""AI drafting of a report in the real program, on a display of Xvfb's, against a
credits gateway on 127.0.0.1 (slow_gateway.py) set as the program's AI through
HALVORIX_AI_URL and a stored credits key: the user drafts the report of pydicom's
CT_small.dcm, refuses the page's question whether the draft may replace the text, then
lets it and stops it at once, before the program could have sent its request;
drafts and stops again while the gateway is still sending its answer (the program
closes that connection; the page says it stopped and keeps the report's text); then,
with a second observation, drafts to the end, and the report holds the gateway's text.

    xvfb-run -a page_report_draft.py LUMIVANE PAGE PYDICOM_TEST_FILES

LUMIVANE_KEEP_SCREENSHOTS=FOLDER keeps the pictures (reportDraft-question.png,
reportDraft-drafting.png, reportDraft-stopped.png and the drafted report, reportDraft.png).
"""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_end_to_end import run_act  # noqa: E402
from slow_gateway import SlowGateway  # noqa: E402

KEY = "hk-test-" + "drafting"
OBSERVATION = "Small nodule in the right upper lobe."
SECOND = "No pleural effusion."  # the gateway answers at once the dictations that hold it
# The first answer, sent slowly: long enough to be still under way when the user stops it.
SLOW_TEXT = "#### FINDINGS\n\nThis draft was stopped.\n\n" + "\n\n".join(
    "Line %d of a long report." % i for i in range(1, 80))
DRAFTED = ("#### FINDINGS\n\nSmall nodule in the right upper lobe (series 1, image 1).\n\nNo pleural effusion.\n\n"
           "#### IMPRESSION\n\nSmall nodule.")


def main():
    program, page, pydicom_files = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="lumivane-draft-")
    try:
        ct = os.path.join(work, "ct")
        os.mkdir(ct)
        shutil.copy(os.path.join(pydicom_files, "CT_small.dcm"), ct)
        with SlowGateway(SLOW_TEXT, DRAFTED, SECOND) as gateway:
            out = run_act(program, page, work, "reportDraft", [ct, gateway.url, KEY, OBSERVATION, SECOND])
            # Each stopped answer's connection: closed by the program before its end.
            sent = gateway.slow_answers_ended()
            assert sent and all(n < len(gateway.slow_body) for n in sent), (sent, len(gateway.slow_body))
            requests = gateway.requests

        # A draft over the user's text is asked in the page's own dialog; a no keeps the
        # text and asks the gateway nothing.
        assert out["refused"] == {"question": "Replace the report text with a new draft?", "focus": "Cancel",
                                  "state": {"button": "Draft with AI", "status": "", "error": False},
                                  "text": "My own words.", "requests": 0}, out["refused"]
        # Stopped at once: the stop waits for the draft to be under way.
        assert out["stoppedAtOnce"] == {"button": "Draft with AI", "status": "Report generation was stopped.",
                                        "error": False}, out["stoppedAtOnce"]
        assert out["textAfterFirstStop"] == "My own words.", out
        assert out["aiReady"] and out["drafting"] == {"button": "Stop", "status": "Drafting the report with AI…"}, out
        # A stop the user asked for is said plainly, not as a failure.
        assert out["stopped"] == {"button": "Draft with AI", "status": "Report generation was stopped.",
                                  "error": False}, out["stopped"]
        # Nothing of the stopped answer reaches the report: the text the user had stays.
        assert out["textAfterStop"] == out["textBefore"] == "My own words.", out
        assert out["savedAfterStop"] == {"text": "My own words.", "generatedAt": None}, out["savedAfterStop"]
        assert out["draft"] == {"button": "Draft with AI", "status": "Draft ready. Check it against the images before you use it.",
                                "error": False}, out["draft"]
        assert out["textAfterDraft"] == DRAFTED, out["textAfterDraft"]
        assert out["saved"]["text"] == DRAFTED and out["saved"]["generatedAt"], out["saved"]

        # The drafts asked the gateway for the report as it stood, with the stored key: the
        # one stopped at once perhaps, the one stopped while answered, the one to the end.
        assert len(requests) - len(sent) == 1 and len(sent) in (1, 2), ([r[0] for r in requests], sent)
        for path, authorization, body in requests:
            assert path == "/api/ai/v1/responses" and authorization == "Bearer " + KEY, (path, authorization)
            assert body["store"] is False and body["input"][0]["role"] == "user", body
        dictations = [body["input"][0]["content"] for _, _, body in requests]
        one = 'json {"conversation":"%s [series 1, image 1]"}' % OBSERVATION
        two = 'json {"conversation":"%s [series 1, image 1]\\n%s"}' % (OBSERVATION, SECOND)
        assert dictations == [one] * len(sent) + [two], dictations
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
