#!/usr/bin/env python3
"""The viewer's one shown value in the real program, on a display of Xvfb's, by real
input (x_input.py): the picture keeps its aspect and stays registered with its marks when
the Report panel opens after MPR was entered twice, also when M came again while the
planes loaded; compare shows a study opened before in
the view clicked; a series left in MPR comes back at its image and display, also after a
restart; the 3D view shows nothing of the study before while the next one loads; a mark
drawn in the axial plane is drawn on its image in the stack, its text beside it in a narrow
pane; MPR's zoom drag both ways and the tags panel's UIDs; the page reloaded after the web
process ends comes back to the view it had; a series whose images cannot be decoded says
why in its thumbnail's place and in its pane.

    xvfb-run -a page_view_value.py LUMIVANE PAGE PYDICOM_TEST_FILES PHANTOM_MAKER VALUE_SERIES_MAKER

LUMIVANE_KEEP_SCREENSHOTS=FOLDER keeps the pictures.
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
from acts import view_value  # noqa: E402
from page_end_to_end import run_act  # noqa: E402

PHANTOM_SLICES = 120
# Enough images that a second M comes while the first one's planes still load.
LONG_PHANTOM_SLICES = 480


def write_single_bit(folder):
    """A multi-frame single bit secondary capture (3 frames of 8 x 8, packed bits), which
    the program lists but cannot decode."""
    from pydicom.dataset import Dataset, FileMetaDataset
    from pydicom.uid import ExplicitVRLittleEndian, generate_uid
    os.mkdir(folder)
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7.1"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
    ds.PatientName, ds.PatientID, ds.Modality = "Single^Bit", "BIT1", "SC"
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.StudyDescription, ds.SeriesDescription, ds.SeriesNumber, ds.InstanceNumber = "Scanned form", "Form", 1, 1
    ds.SamplesPerPixel, ds.PhotometricInterpretation, ds.NumberOfFrames = 1, "MONOCHROME2", 3
    ds.Rows = ds.Columns = 8
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 1, 1, 0, 0
    ds.PixelData = bytes([0x55] * 24)
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(os.path.join(folder, "single_bit.dcm"), write_like_original=False)


def main():
    program, page, pydicom, maker, value_maker = sys.argv[1:6]
    work = tempfile.mkdtemp(prefix="lumivane-view-value-")
    try:
        phantom = os.path.join(work, "phantom")
        subprocess.run([sys.executable, maker, pydicom, phantom, str(PHANTOM_SLICES)], check=True)
        failures = []

        def seam(check):
            """Each seam is checked whatever another's outcome, and every fault is told."""
            try:
                check()
            except AssertionError as fault:
                failures.append(fault)
                print("FAILED:", fault, file=sys.stderr)

        seam(lambda: view_value.check_resize_after_planes(
            run_act(program, page, work, "resizeAfterPlanes", [phantom], data="resize")))
        long_phantom = os.path.join(work, "long-phantom")
        subprocess.run([sys.executable, maker, pydicom, long_phantom, str(LONG_PHANTOM_SLICES)], check=True)
        seam(lambda: view_value.check_resize_after_planes_loading(
            run_act(program, page, work, "resizeAfterPlanesLoading", [long_phantom], data="resize-loading")))
        made = os.path.join(work, "values")
        subprocess.run([sys.executable, value_maker, pydicom, made], check=True)
        with open(os.path.join(made, "series.json")) as f:
            folders = [phantom] + [s["folder"] for s in json.load(f)][:1]
        seam(lambda: view_value.check_compare_study_before(
            run_act(program, page, work, "compareStudyBefore", folders, data="compare")))

        def mpr_series():
            left = run_act(program, page, work, "mprSeriesLeft", folders, data="mpr")
            view_value.check_mpr_series_back(left["left"], left["again"])
            again = run_act(program, page, work, "mprSeriesAgain", [], data="mpr")
            view_value.check_mpr_series_back(left["left"], again["again"])
        seam(mpr_series)
        seam(lambda: view_value.check_volume_between_studies(
            run_act(program, page, work, "volumeBetweenStudies", folders, data="volume")))

        def view_after_crash():
            ender = view_value.WebProcessEnder(os.path.join(work, "viewAfterCrash.js"))
            out = run_act(program, page, work, "viewAfterCrash", [phantom], data="crash", on_log=ender)
            view_value.check_view_after_crash(ender, out)
        seam(view_after_crash)
        seam(lambda: view_value.check_ellipse_in_plane(
            run_act(program, page, work, "ellipseInPlane", [phantom], data="ellipse")))
        seam(lambda: view_value.check_reading_small(
            run_act(program, page, work, "readingSmall", [phantom], data="small")))
        one_bit = os.path.join(work, "single-bit")
        write_single_bit(one_bit)
        seam(lambda: view_value.check_undecodable_series(
            run_act(program, page, work, "undecodableSeries", [one_bit], data="one-bit")))
        assert not failures, failures
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
