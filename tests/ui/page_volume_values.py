#!/usr/bin/env python3
"""The volume's values in the real program, on a display of Xvfb's: four small series made
for the test whose values a half float would not keep (a 12-bit CT, a 16-bit and a 32-bit
MR, a CT of rescale slope 10); the value of one voxel under the pointer, by a probe and by
an ellipse, in the stack and in each plane of MPR, against the back end's frame; the CT of
slope 10 in its own wide window, its stack's picture grey for grey as its axial plane's,
and in the 3D view; MPR opened from a panned, zoomed, inverted stack, which comes back at
its zoom and pan; the tags panel's lines; and MPR and the 3D view as another study
(make_ct_series.py's phantom) is opened from the Library, by real input (x_input.py).

    xvfb-run -a page_volume_values.py LUMIVANE PAGE PYDICOM_TEST_FILES VALUE_SERIES_MAKER PHANTOM_MAKER

LUMIVANE_KEEP_SCREENSHOTS=FOLDER keeps the pictures (volumeValues-planes.png,
volumeValues-volume.png, volumeValues-wide-stack.png, volumeValues-wide-axial.png,
pannedPlanes-panned.png, pannedPlanes-planes.png, pannedPlanes-back.png,
pannedPlanes-tags.png, pannedPlanes-other-planes.png, pannedPlanes-other-volume.png).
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
from acts.volume_values import check_panned_planes, check_volume_values  # noqa: E402
from page_end_to_end import run_act  # noqa: E402

PHANTOM_SLICES = 16


def main():
    program, page, pydicom, maker, phantom_maker = sys.argv[1:6]
    work = tempfile.mkdtemp(prefix="lumivane-volume-values-")
    try:
        made = os.path.join(work, "series")
        subprocess.run([sys.executable, maker, pydicom, made], check=True)
        with open(os.path.join(made, "series.json")) as f:
            folders = [s["folder"] for s in json.load(f)]
        check_volume_values(run_act(program, page, work, "volumeValues", folders))
        # Another study, opened over MPR and the 3D view.
        phantom = os.path.join(work, "phantom")
        subprocess.run([sys.executable, phantom_maker, pydicom, phantom, str(PHANTOM_SLICES)], check=True)
        check_panned_planes(run_act(program, page, work, "pannedPlanes", folders + [phantom]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
