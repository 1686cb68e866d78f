#!/usr/bin/env python3
"""The scan review in the real program's page, on a display of Xvfb's, against the
scripted Responses server of the headless review tests on 127.0.0.1 (review_responses.py)
set as the program's AI through HALVORIX_AI_URL: a review of a 5-image chest CT with a
nodule on images 2 and 3 (make_nodule_series.py) started from the panel's form (after a
refusal), followed in the viewer and paused while a batch is held open; the program
ends. Started again on the same data, the paused review is resumed from the panel
without following, to its end: the caliper refined and verified, the disagreeing
question re-checked; its marks and key image in the marks panel; the verdict, the
impression and the draft report. Then an outside agent, the official MCP SDK client
(tests/app/mcp/sdk_client/review_agent.mjs), reads, starts, pauses and resumes a review
through the viewer tools, which the page runs.

    xvfb-run -a page_scan_review.py LUMIVANE PAGE PYDICOM_TEST_FILES MAKE_NODULE_SERIES NODE

LUMIVANE_KEEP_SCREENSHOTS=FOLDER keeps the pictures (scanReview-form.png,
scanReview-running.png, scanReviewResumed-restarted.png, scanReviewResumed-caliper.png,
scanReviewResumed-verdict.png, scanReviewResumed-end.png, and each act's last).
"""

import os
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "page"))
from acts.scan_review import check_agent, check_resumed, check_started  # noqa: E402
from page_end_to_end import run_act  # noqa: E402
from page_agent import SDK_CLIENT, AgentClient, free_port  # noqa: E402
from review_responses import ReviewResponses  # noqa: E402

TOKEN = "review-agent-token-0123456789abcdef0123456789"


def main():
    program, page, pydicom_files, maker, node = sys.argv[1:6]
    subprocess.run(["bash", os.path.join(here, "..", "..", "scripts", "npm-ci.sh"), SDK_CLIENT], check=True)
    work = tempfile.mkdtemp(prefix="lumivane-scan-review-")
    try:
        ct = os.path.join(work, "ct")
        subprocess.run([sys.executable, maker, pydicom_files, ct, "5"], check=True)
        port = free_port()
        # The first review's second batch (two images reviewed before it) is held open
        # until the pause, and so is the agent's review's first.
        with ReviewResponses(holds=[(2, 1), (0, 2)]) as server, \
                AgentClient(node, "review_agent.mjs", "http://127.0.0.1:%d/mcp" % port, TOKEN) as client:
            folders = [ct, server.url, str(port), TOKEN]
            check_started(run_act(program, page, work, "scanReview", folders, timeout=300))
            out = run_act(program, page, work, "scanReviewResumed", folders, timeout=600, on_stderr=client.tell)
            answers = client.answer()
            check_resumed(out, server)
        check_agent(out, answers)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
