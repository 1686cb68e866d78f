#!/usr/bin/env python3
"""X-ray anatomy in the real program, on a display of Xvfb's, against a Brevix service on
127.0.0.1 (tests/app/brevix/fake_brevix_service.py) that answers maps made here: a CR
radiograph that pydicom writes is opened, a first run that the service holds is
cancelled, then its anatomy found and the structures drawn over the image; their
opacity is changed, one hidden and a centre marked; pressed again, the result kept for
the image comes back, said so.

    xvfb-run -a page_brevix.py LUMIVANE PAGE MAKE_RADIOGRAPH FAKE_BREVIX

LUMIVANE_KEEP_SCREENSHOTS=FOLDER keeps the pictures (brevixOverlay-running.png,
brevixOverlay-cancelled.png, brevixOverlay-overlay.png, brevixOverlay-centre.png).
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "page", "acts"))
from brevix import check_brevix_overlay  # noqa: E402
from page_end_to_end import run_act  # noqa: E402

ROWS, COLUMNS = 600, 800  # a square of 800 with 100 empty rows above and below
# The answer on the 256 grid: two lungs, the heart between them, the clavicles above,
# a rib and the first thoracic vertebra.
SHAPES = [[59, 60, 60, 115, 170, 230], [59, 140, 60, 195, 170, 230], [60, 110, 110, 150, 165, 240],
          [3, 60, 50, 196, 58, 255], [20, 60, 100, 115, 104, 200], [37, 122, 60, 134, 70, 255]]


def main():
    program, page, make_radiograph, fake_brevix = sys.argv[1:5]
    work = tempfile.mkdtemp(prefix="lumivane-brevix-")
    service = None
    try:
        folder = os.path.join(work, "cr")
        os.mkdir(folder)
        subprocess.run([sys.executable, make_radiograph, os.path.join(folder, "chest.dcm"),
                        "--rows", str(ROWS), "--columns", str(COLUMNS)], check=True, capture_output=True)
        port_file = os.path.join(work, "port")
        service = subprocess.Popen([sys.executable, fake_brevix, port_file])
        for _ in range(200):
            if os.path.exists(port_file):
                break
            time.sleep(0.05)
        with open(port_file) as f:
            base = "http://127.0.0.1:" + f.read().strip()
        control = urllib.request.Request(base + "/control", json.dumps({"shapes": SHAPES, "delays": [600], "delay": 2}).encode(),
                                         {"Content-Type": "application/json"})
        urllib.request.urlopen(control).read()
        side = max(ROWS, COLUMNS)
        geometry = "%r,%d,%d" % (side / 256, (side - COLUMNS) // 2, (side - ROWS) // 2)
        out = run_act(program, page, work, "brevixOverlay", [folder, geometry], env_extra={"BREVIX_URL": base})
        check_brevix_overlay(out)
        # The cancelled request was abandoned while the service held it; the second answered.
        for _ in range(100):
            with urllib.request.urlopen(base + "/calls") as reply:
                calls = json.load(reply)
            if calls["abandoned"]:
                break
            time.sleep(0.05)
        assert (calls["calls"], calls["abandoned"]) == (2, 1), calls
    finally:
        if service:
            service.terminate()
            service.wait()
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
