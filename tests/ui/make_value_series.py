#!/usr/bin/env python3
"""Writes four small series that form volumes, each in its own folder, from pydicom's
CT_small.dcm: 8 axial slices of 64 x 64, 1 mm pixels, 2 mm apart, whose values a binary16
would not keep. Rows and columns 28-35 of slices 3-5 hold the series' value BLOCK; the
rest a pattern below it, with the series' smallest value at (0, 0) of the first slice and
its largest but one at (63, 63) of the last.

- "12-bit CT": unsigned 12-bit samples, intercept -1024; BLOCK 3071 HU.
- "16-bit MR": unsigned 16-bit samples; BLOCK 40001, the largest 65535.
- "32-bit MR": unsigned 32-bit samples; BLOCK 1234567.
- "CT of slope 10": signed 16-bit samples, slope 10; BLOCK 70010 HU, the smallest -10240.

    make_value_series.py PYDICOM_TEST_FILES OUT_FOLDER

Each folder is OUT_FOLDER/<its number>; series.json there lists each series' description,
its block value and the block's rows, columns and slices.
"""

import json
import os
import sys

import numpy as np
import pydicom
from pydicom.uid import generate_uid

SIZE, SLICES = 64, 8
BLOCK_ROWS = BLOCK_COLUMNS = (28, 36)
BLOCK_SLICES = (3, 6)
MR_STORAGE = "1.2.840.10008.5.1.4.1.1.4"
# description, modality, bits allocated, bits stored, signed, slope, intercept, the stored
# block, smallest and largest values, and the pattern's step
SERIES = [
    ("12-bit CT", "CT", 16, 12, False, 1, -1024, 4095, 0, 4093, 37),
    ("16-bit MR", "MR", 16, 16, False, 1, 0, 40001, 0, 65535, 301),
    ("32-bit MR", "MR", 32, 32, False, 1, 0, 1234567, 0, 2000003, 1001),
    ("CT of slope 10", "CT", 16, 16, True, 10, 0, 7001, -1024, 300, 17),
]
DTYPES = {(16, False): np.uint16, (16, True): np.int16, (32, False): np.uint32}


def slice_pixels(k, block, low, high, step):
    y, x = np.mgrid[0:SIZE, 0:SIZE]
    pixels = (low + step * ((x + 2 * y + 3 * k) % 17)).astype(np.int64)
    pixels = np.minimum(pixels, high)
    if BLOCK_SLICES[0] <= k < BLOCK_SLICES[1]:
        pixels[BLOCK_ROWS[0]:BLOCK_ROWS[1], BLOCK_COLUMNS[0]:BLOCK_COLUMNS[1]] = block
    if k == 0:
        pixels[0, 0] = low
    if k == SLICES - 1:
        pixels[SIZE - 1, SIZE - 1] = high
    return pixels


def main():
    source, out = sys.argv[1], sys.argv[2]
    base = pydicom.dcmread(os.path.join(source, "CT_small.dcm"))
    study = generate_uid()
    listing = []
    for n, (name, modality, allocated, stored, signed, slope, intercept, block, low, high, step) in enumerate(SERIES):
        folder = os.path.join(out, str(n + 1))
        os.makedirs(folder, exist_ok=True)
        series_uid, frame_uid = generate_uid(), generate_uid()
        for k in range(SLICES):
            ds = base.copy()
            ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.FrameOfReferenceUID = study, series_uid, frame_uid
            ds.SOPInstanceUID = generate_uid()
            ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
            if modality == "MR":
                ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID = MR_STORAGE
            ds.Modality, ds.SeriesDescription = modality, name
            ds.SeriesNumber, ds.InstanceNumber = n + 1, k + 1
            ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
            ds.ImagePositionPatient = [-32.0, -32.0, 2.0 * k]
            ds.SliceLocation, ds.SliceThickness, ds.PixelSpacing = 2.0 * k, 2.0, [1, 1]
            ds.Rows = ds.Columns = SIZE
            ds.BitsAllocated, ds.BitsStored, ds.HighBit = allocated, stored, stored - 1
            ds.PixelRepresentation = 1 if signed else 0
            ds.RescaleSlope, ds.RescaleIntercept = slope, intercept
            ds.WindowCenter = (low + high) / 2 * slope + intercept
            ds.WindowWidth = (high - low) * slope
            ds.PixelData = slice_pixels(k, block, low, high, step).astype(DTYPES[(allocated, signed)]).tobytes()
            ds["PixelData"].VR = "OW"
            ds.save_as(os.path.join(folder, "slice%02d.dcm" % k), write_like_original=False)
        listing.append({"folder": folder, "description": name, "block": block * slope + intercept,
                        "rows": BLOCK_ROWS, "columns": BLOCK_COLUMNS, "slices": BLOCK_SLICES})
    with open(os.path.join(out, "series.json"), "w") as f:
        json.dump(listing, f)


if __name__ == "__main__":
    main()
