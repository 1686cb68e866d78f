#!/usr/bin/env python3
"""AI drafting of a report in the real program, on a display of Xvfb's, against a
credits gateway on 127.0.0.1 (slow_gateway.py) set as the program's AI through
HALVORIX_AI_URL and a stored credits key: the user drafts the report of pydicom's
CT_small.dcm, stops the draft while the gateway is still sending its answer (the
program closes that connection; the page says it stopped and keeps the report's text),
then drafts again to the end, and the report holds the gateway's text.

    xvfb-run -a page_report_draft.py LUMIVANE TEST_SCRIPT PYDICOM_TEST_FILES

LUMIVANE_KEEP_SCREENSHOTS=FOLDER keeps the pictures (reportDraft-drafting.png,
reportDraft-stopped.png and the drafted report, reportDraft.png).
"""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_end_to_end import run_act  # noqa: E402
from slow_gateway import SlowGateway  # noqa: E402

KEY = "hk-test-" + "drafting"
OBSERVATION = "Small nodule in the right upper lobe."
# The first answer, sent slowly: long enough to be still under way when the user stops it.
SLOW_TEXT = "#### FINDINGS\n\nThis draft was stopped.\n\n" + "\n\n".join(
    "Line %d of a long report." % i for i in range(1, 80))
DRAFTED = "#### FINDINGS\n\nSmall nodule in the right upper lobe (series 1, image 1).\n\n#### IMPRESSION\n\nSmall nodule."


def main():
    program, script, pydicom_files = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="lumivane-draft-")
    try:
        ct = os.path.join(work, "ct")
        os.mkdir(ct)
        shutil.copy(os.path.join(pydicom_files, "CT_small.dcm"), ct)
        with SlowGateway(SLOW_TEXT, DRAFTED) as gateway:
            out = run_act(program, script, work, "reportDraft", [ct, gateway.url, KEY, OBSERVATION])
            # The stopped answer's connection: closed by the program before its end.
            for _ in range(900):
                if gateway.slow_sent is not None:
                    break
                time.sleep(0.1)
            assert gateway.slow_sent is not None and gateway.slow_sent < len(gateway.slow_body), (
                gateway.slow_sent, len(gateway.slow_body))
            requests = gateway.requests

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

        # Both drafts asked the gateway for the same report, with the stored key.
        assert len(requests) == 2, [r[0] for r in requests]
        for path, authorization, body in requests:
            assert path == "/api/ai/v1/responses" and authorization == "Bearer " + KEY, (path, authorization)
            assert body["store"] is False and body["input"][0]["role"] == "user", body
        assert requests[0][2] == requests[1][2], "the second draft asked for another report"
        dictation = requests[0][2]["input"][0]["content"]
        assert dictation == 'json {"conversation":"%s [series 1, image 1]"}' % OBSERVATION, dictation
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
