"""Writes a CT series with pydicom: 16-bit signed pixels of a smooth function of the
patient position, HU = stored - 1024.

  make_ct_series.py OUT_DIR [--size N] [--slices N] [--pixel MM] [--slice MM] [--oblique]
                    [--scale X]   (the variation about 40 HU times X)
                    [--multiframe]  (the slices as the frames of one secondary capture at
                                     the first slice's place)

The function and the geometry are printed as one JSON line, so that a test can compute
the same values."""

import argparse
import json
import math
import os

import numpy
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid


def hu(x, y, z, scale=1.0):
    return 40 + scale * (300 * numpy.sin(x / 25.0) * numpy.cos(y / 30.0) +
                         100 * numpy.sin(z / 20.0))


def frame(oblique):
    if not oblique:
        return numpy.array([1.0, 0, 0]), numpy.array([0, 1.0, 0])
    a, b = math.radians(20), math.radians(15)
    row = numpy.array([math.cos(a), math.sin(a), 0.0])
    column = numpy.array([-math.sin(a) * math.cos(b), math.cos(a) * math.cos(b), -math.sin(b)])
    return row, column


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--size", type=int, default=96)
    p.add_argument("--slices", type=int, default=40)
    p.add_argument("--pixel", type=float, default=0.7)
    p.add_argument("--slice", type=float, default=2.5)
    p.add_argument("--oblique", action="store_true")
    p.add_argument("--scale", type=float, default=1.0)
    p.add_argument("--multiframe", action="store_true")
    a = p.parse_args()
    os.makedirs(a.out, exist_ok=True)
    row, column = frame(a.oblique)
    normal = numpy.cross(row, column)
    origin = numpy.array([-30.0, -25.0, 10.0])
    study, series, frame_of_reference = generate_uid(), generate_uid(), generate_uid()
    cols = numpy.arange(a.size) * a.pixel
    rows = numpy.arange(a.size) * a.pixel
    cc, rr = numpy.meshgrid(cols, rows)  # [row, column]
    frames = []
    for k in range(a.slices):
        position = origin + k * a.slice * normal
        pts = (position[None, None, :] + cc[..., None] * row[None, None, :] +
               rr[..., None] * column[None, None, :])
        values = numpy.round(hu(pts[..., 0], pts[..., 1], pts[..., 2], a.scale) + 1024).astype(numpy.int16)
        meta = FileMetaDataset()
        meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
        meta.MediaStorageSOPInstanceUID = generate_uid()
        meta.TransferSyntaxUID = ExplicitVRLittleEndian
        ds = Dataset()
        ds.file_meta = meta
        ds.is_little_endian, ds.is_implicit_VR = True, False
        ds.SOPClassUID = meta.MediaStorageSOPClassUID
        ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
        ds.StudyInstanceUID, ds.SeriesInstanceUID = study, series
        ds.FrameOfReferenceUID = frame_of_reference
        ds.PatientID, ds.PatientName, ds.Modality = "SEG-1", "Phantom^Segmentation", "CT"
        ds.SeriesNumber, ds.InstanceNumber = 1, k + 1
        ds.ImagePositionPatient = [round(float(v), 6) for v in position]
        ds.ImageOrientationPatient = [round(float(v), 8) for v in list(row) + list(column)]
        ds.PixelSpacing = [a.pixel, a.pixel]
        ds.SliceThickness = a.slice
        ds.Rows = ds.Columns = a.size
        ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 1
        ds.RescaleIntercept, ds.RescaleSlope, ds.RescaleType = -1024, 1, "HU"
        ds.PixelData = values.tobytes()
        if a.multiframe:
            frames.append(ds.PixelData)
            if k == 0:
                first = ds
            continue
        ds.save_as(os.path.join(a.out, "slice%03d.dcm" % k), write_like_original=False)
    if a.multiframe:
        # Multi-frame grayscale word secondary capture: the only multi-frame kind besides
        # ultrasound that a CT-like image may take.
        first.SOPClassUID = first.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7.3"
        first.Modality = "SC"
        first.NumberOfFrames = a.slices
        first.PixelData = b"".join(frames)
        first.save_as(os.path.join(a.out, "frames.dcm"), write_like_original=False)
    print(json.dumps({"origin": list(origin), "row": list(row), "column": list(column),
                      "pixel": a.pixel, "slice": a.slice, "size": a.size, "slices": a.slices}))


if __name__ == "__main__":
    main()
