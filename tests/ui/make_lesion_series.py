#!/usr/bin/env python3
"""Writes an axial series of SLICES images of 128 x 128 signed samples from pydicom's
CT_small.dcm: air around a round body of 40, a liver of 60 on the image's left, and a
bright round lesion of 300 in the liver on images 22 to 25 (instance numbers, from 1).
MODALITY names the series' modality (CT or MR); the file's window is 40 / 400.

    make_lesion_series.py PYDICOM_TEST_FILES OUT_FOLDER SLICES MODALITY
"""

import os
import sys

import numpy as np
import pydicom
from pydicom.uid import generate_uid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_ct_series import place_slice  # noqa: E402

LESION_IMAGES = range(22, 26)
LESION_CENTER, LESION_RADIUS = (44, 64), 9  # (column, row), pixels


def picture(image):
    y, x = np.mgrid[0:128, 0:128]
    pixels = np.full((128, 128), -1000, dtype=np.int16)
    pixels[(x - 64) ** 2 + (y - 64) ** 2 <= 56 ** 2] = 40
    pixels[((x - 46) / 28.0) ** 2 + ((y - 62) / 34.0) ** 2 <= 1] = 60
    if image in LESION_IMAGES:
        cx, cy = LESION_CENTER
        pixels[(x - cx) ** 2 + (y - cy) ** 2 <= LESION_RADIUS ** 2] = 300
    return pixels


def main():
    source, out, slices, modality = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    os.makedirs(out, exist_ok=True)
    base = pydicom.dcmread(os.path.join(source, "CT_small.dcm"))
    series_uid, frame_uid = generate_uid(), generate_uid()
    for k in range(slices):
        ds = base.copy()
        ds.Modality = modality
        ds.SeriesInstanceUID = series_uid
        ds.FrameOfReferenceUID = frame_uid
        ds.SOPInstanceUID = generate_uid()
        ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
        ds.SeriesDescription = "Lesion " + modality
        ds.SeriesNumber = 9 if modality == "CT" else 10
        ds.InstanceNumber = k + 1
        place_slice(ds, k, picture(k + 1), (40, 400))
        ds.save_as(os.path.join(out, "slice%03d.dcm" % k), write_like_original=False)


if __name__ == "__main__":
    main()
