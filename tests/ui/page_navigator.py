#!/usr/bin/env python3
"""The assistant's navigator in the real program, on a display of Xvfb's: the chat panel
against the test's credits gateway on 127.0.0.1 (scripted_responses.py), whose decisions
requests go on to the navigator's scripted decisions service (scripted_decisions_server,
the one of the back end's tests, speaking the gateway's question-map form), over a
40-image phantom and pydicom's one-image CT in the same study.

    xvfb-run -a page_navigator.py LUMIVANE PAGE PYDICOM_TEST_FILES PHANTOM_MAKER DECISIONS_SERVER

LUMIVANE_KEEP_SCREENSHOTS=FOLDER keeps the pictures (navigator-image-12.png,
navigator-lung.png, navigator-loop.png, navigator-next-series.png,
navigator-dictation.png, navigator.png).
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "page"))
from acts.navigator import LOOP_STEPS, SCRIPT, check_navigator  # noqa: E402
from page_end_to_end import run_act  # noqa: E402
from scripted_responses import ScriptedResponses  # noqa: E402

KEY = "hk-test-" + "navigator"
PHANTOM_SLICES = 40


class DecisionsServer:
    """scripted_decisions_server on `script`, serving while the `with` block lasts."""

    def __init__(self, program, script_file):
        self.child = subprocess.Popen([program, script_file, "question-map", "/decisions"],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.url = self.child.stdout.readline().strip()
        assert self.url.startswith("http://127.0.0.1:"), self.url

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.child.stdin.close()
        self.child.wait(timeout=30)


def main():
    program, page, pydicom_files, maker, decisions_program = sys.argv[1:6]
    work = tempfile.mkdtemp(prefix="lumivane-navigator-")
    try:
        phantom, single = os.path.join(work, "phantom"), os.path.join(work, "single")
        subprocess.run([sys.executable, maker, pydicom_files, phantom, str(PHANTOM_SLICES)], check=True)
        os.mkdir(single)
        shutil.copy(os.path.join(pydicom_files, "CT_small.dcm"), single)
        script_file = os.path.join(work, "decisions.json")
        with open(script_file, "w") as f:
            json.dump(SCRIPT, f)
        with DecisionsServer(decisions_program, script_file) as decisions, \
                ScriptedResponses(LOOP_STEPS, decisions=decisions.url) as gateway:
            out = run_act(program, page, work, "navigator", [phantom, single, gateway.url, KEY])
            requests, decided = list(gateway.requests), list(gateway.decision_requests)
        check_navigator(out, requests, decided)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
