#!/usr/bin/env python3
"""Writes a CT series that forms a volume, from pydicom's CT_small.dcm: SLICES axial
slices of 128 x 128 signed samples, 1 mm pixels, 2.5 mm apart, whose four quadrants hold
flat values a viewport's picture can be checked against: top left -1000, top right 0,
bottom left 60, bottom right 10 x (slice number) - 100 + 200 x (phase number). The
file's window is 0 / 2000. With PHASES, every position is taken PHASES times, told apart
by the temporal position identifier ("Phased phantom"; else "Quadrant phantom").

    make_ct_series.py PYDICOM_TEST_FILES OUT_FOLDER SLICES [PHASES]
"""

import os
import sys

import numpy as np
import pydicom
from pydicom.uid import generate_uid


def quadrant_values(index, phase):
    return (-1000, 0, 60, 10 * index - 100 + 200 * phase)


def place_slice(ds, k, pixels, window):
    """Puts 128 x 128 signed `pixels` at axial position k (1 mm pixels, 2.5 mm apart) under
    the file's window (center, width)."""
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.ImagePositionPatient = [-64.0, -64.0, 2.5 * k]
    ds.SliceLocation = 2.5 * k
    ds.SliceThickness = 2.5
    ds.PixelSpacing = [1, 1]
    ds.RescaleSlope, ds.RescaleIntercept = 1, 0
    ds.WindowCenter, ds.WindowWidth = window
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 1
    ds.PixelData = pixels.tobytes()


def main():
    source, out, slices = sys.argv[1], sys.argv[2], int(sys.argv[3])
    phases = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    os.makedirs(out, exist_ok=True)
    base = pydicom.dcmread(os.path.join(source, "CT_small.dcm"))
    series_uid, frame_uid = generate_uid(), generate_uid()
    for p, k in ((p, k) for p in range(phases) for k in range(slices)):
        ds = base.copy()
        tl, tr, bl, br = quadrant_values(k, p)
        pixels = np.empty((128, 128), dtype=np.int16)
        pixels[:64, :64], pixels[:64, 64:], pixels[64:, :64], pixels[64:, 64:] = tl, tr, bl, br
        ds.SeriesInstanceUID = series_uid
        ds.FrameOfReferenceUID = frame_uid
        ds.SOPInstanceUID = generate_uid()
        ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
        ds.SeriesDescription = "Phased phantom" if phases > 1 else "Quadrant phantom"
        if phases > 1:
            ds.TemporalPositionIdentifier = p + 1
            ds.NumberOfTemporalPositions = phases
        ds.SeriesNumber = 7
        ds.InstanceNumber = p * slices + k + 1
        place_slice(ds, k, pixels, (0, 2000))
        ds.save_as(os.path.join(out, "p%d_slice%03d.dcm" % (p, k)), write_like_original=False)


if __name__ == "__main__":
    main()
