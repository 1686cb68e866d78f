"""Writes one radiograph with pydicom: 16-bit unsigned pixels, a smooth background with a
bright block where a bone would be.

  make_radiograph.py OUT_FILE [--rows N] [--columns N] [--modality CR] [--frames N]
                     [--series-uid UID] [--study-uid UID] [--instance N]"""

import argparse

import numpy
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--rows", type=int, default=200)
    p.add_argument("--columns", type=int, default=300)
    p.add_argument("--modality", default="CR")
    p.add_argument("--frames", type=int, default=1)
    p.add_argument("--series-uid", default=None)
    p.add_argument("--study-uid", default=None)
    p.add_argument("--instance", type=int, default=1)
    a = p.parse_args()
    y, x = numpy.mgrid[0:a.rows, 0:a.columns]
    values = 400 + 3 * x + 2 * y
    values[a.rows // 4:a.rows // 2, a.columns // 3:a.columns // 2] = 3000
    pixels = numpy.stack([values + 10 * f for f in range(a.frames)]).astype(numpy.uint16)

    meta = FileMetaDataset()
    # Computed radiography; a multi-frame image as the multi-frame grey-word secondary
    # capture, the multi-frame kind the library takes.
    meta.MediaStorageSOPClassUID = ("1.2.840.10008.5.1.4.1.1.1" if a.frames == 1
                                    else "1.2.840.10008.5.1.4.1.1.7.3")
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID = a.study_uid or generate_uid()
    ds.SeriesInstanceUID = a.series_uid or generate_uid()
    ds.PatientID, ds.PatientName, ds.Modality = "XR-1", "Phantom^Radiograph", a.modality
    ds.StudyDescription, ds.SeriesDescription = "Chest radiograph", "PA"
    ds.SeriesNumber, ds.InstanceNumber = 1, a.instance
    ds.PixelSpacing = [0.5, 0.5]
    ds.Rows, ds.Columns = a.rows, a.columns
    if a.frames > 1:
        ds.NumberOfFrames = a.frames
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
    ds.WindowCenter, ds.WindowWidth = 1800, 3600
    ds.PixelData = pixels.tobytes()
    ds.save_as(a.out, write_like_original=False)
    print(ds.SOPInstanceUID)


if __name__ == "__main__":
    main()
