import os
import time

import nibabel
import numpy

CALLS = []


def _trace(line):
    path = os.environ.get("FAKE_SEG_TRACE")
    if path:
        with open(path, "a") as f:
            f.write(line + "\n")


def totalsegmentator(input, output=None, ml=False, fast=False, device="gpu", quiet=False,
                     nr_thr_resamp=1, nr_thr_saving=6, task="total"):
    """Voxels above 50 are liver (5), voxels below -50 spleen (1), the rest background.
    With FAKE_SEG_GATE set, each run waits until that file exists."""
    CALLS.append({"ml": ml, "fast": fast, "device": device, "quiet": quiet,
                  "nr_thr_resamp": nr_thr_resamp, "nr_thr_saving": nr_thr_saving, "task": task})
    _trace("start")
    gate = os.environ.get("FAKE_SEG_GATE")
    while gate and not os.path.exists(gate):
        time.sleep(0.02)
    data = numpy.asarray(input.dataobj)
    labels = numpy.zeros(data.shape, dtype=numpy.uint8)
    labels[data > 50] = 5
    labels[data < -50] = 1
    _trace("end")
    return nibabel.Nifti1Image(labels, input.affine)
