#!/usr/bin/env python3
"""The assistant's targeted search in the real program, on a display of Xvfb's, against
OpenAI's API on 127.0.0.1 (scripted_search.py, reached through LUMIVANE_DEV_OPENAI_URL):
a 40-image CT and MR made for the test with a bright lesion on images 22 to 25.

    xvfb-run -a page_search.py LUMIVANE PAGE PYDICOM_TEST_FILES LESION_MAKER

LUMIVANE_KEEP_SCREENSHOTS=FOLDER keeps the pictures (search-review.png,
search-answer.png, search-stuck.png, searchBudget-budget.png).
"""

import os
import subprocess
import sys
import tempfile
import shutil

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "page"))
from acts.search import check_budget, check_search  # noqa: E402
from page_end_to_end import run_act  # noqa: E402
from scripted_search import ScriptedSearch  # noqa: E402

KEY = "sk-test-search"


def main():
    program, page, pydicom, maker = sys.argv[1:5]
    work = tempfile.mkdtemp(prefix="lumivane-search-")
    try:
        ct, mr = os.path.join(work, "ct"), os.path.join(work, "mr")
        subprocess.run([sys.executable, maker, pydicom, ct, "40", "CT"], check=True)
        subprocess.run([sys.executable, maker, pydicom, mr, "40", "MR"], check=True)
        with ScriptedSearch() as api:
            env = {"LUMIVANE_DEV_OPENAI_URL": api.url}
            def on_log(line):
                if line == "library shown":
                    api.release()

            out = run_act(program, page, work, "search", [ct, mr, api.url, KEY], env_extra=env, on_log=on_log,
                          timeout=600)
            check_search(out, api)
        with ScriptedSearch() as api:
            env = {"LUMIVANE_DEV_OPENAI_URL": api.url, "NAVIGATOR_MAX_STEPS": "1"}
            out = run_act(program, page, work, "searchBudget", [ct, mr, api.url, KEY], data="budget",
                          env_extra=env, timeout=300)
            check_budget(out, api)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
