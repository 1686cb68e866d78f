#!/usr/bin/env python3
"""Writes a chest CT of SLICES axial images of 128 x 128 signed samples from pydicom's
CT_small.dcm, 1 mm pixels, 2.5 mm apart ("Nodule phantom", series number 7): air around
a round body of 40, two lungs of -850 (the patient's right lung, on the image's left,
reaching over the image's centre), and a bright round nodule of 60, 9 mm across, in the
centre of images 2 and 3 (instance numbers, from 1). The file's window is -600 / 1500.

    make_nodule_series.py PYDICOM_TEST_FILES OUT_FOLDER SLICES
"""

import os
import sys

import numpy as np
import pydicom
from pydicom.uid import generate_uid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_ct_series import place_slice  # noqa: E402

NODULE_IMAGES = (2, 3)
NODULE_CENTER, NODULE_RADIUS = (64, 64), 4  # (column, row), pixels


def picture(image):
    y, x = np.mgrid[0:128, 0:128]
    pixels = np.full((128, 128), -1000, dtype=np.int16)
    pixels[((x - 64) / 60.0) ** 2 + ((y - 64) / 50.0) ** 2 <= 1] = 40
    pixels[((x - 48) / 26.0) ** 2 + ((y - 62) / 38.0) ** 2 <= 1] = -850
    pixels[((x - 98) / 16.0) ** 2 + ((y - 62) / 36.0) ** 2 <= 1] = -850
    if image in NODULE_IMAGES:
        cx, cy = NODULE_CENTER
        pixels[(x - cx) ** 2 + (y - cy) ** 2 <= NODULE_RADIUS ** 2] = 60
    return pixels


def main():
    source, out, slices = sys.argv[1], sys.argv[2], int(sys.argv[3])
    os.makedirs(out, exist_ok=True)
    base = pydicom.dcmread(os.path.join(source, "CT_small.dcm"))
    series_uid, frame_uid = generate_uid(), generate_uid()
    for k in range(slices):
        ds = base.copy()
        ds.SeriesInstanceUID = series_uid
        ds.FrameOfReferenceUID = frame_uid
        ds.SOPInstanceUID = generate_uid()
        ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
        ds.SeriesDescription = "Nodule phantom"
        ds.SeriesNumber = 7
        ds.InstanceNumber = k + 1
        place_slice(ds, k, picture(k + 1), (-600, 1500))
        ds.save_as(os.path.join(out, "slice%03d.dcm" % k), write_like_original=False)


if __name__ == "__main__":
    main()
