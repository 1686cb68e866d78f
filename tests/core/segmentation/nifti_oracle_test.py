"""Our NIfTI-1 files and resampling against programs we did not write: nibabel reads what
we write (shape, type, sform and qform, samples), Python's gzip and the local server's
script read every gzip member, nifti_tool checks the header, scipy's map_coordinates gives
the samples we should have, and our reader reads nibabel's files."""

import gzip
import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import unittest
import zlib

import nibabel
import numpy
import pydicom
from scipy.ndimage import map_coordinates

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.environ["LUMIVANE_SEGMENTATION_TOOL"]


def server_script():
    """The local segmentation server's script, for its reader of posted volumes."""
    path = os.path.join(HERE, "../../../core/local/scripts/segmentation_server.py")
    spec = importlib.util.spec_from_file_location("segmentation_server", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def tool(*args):
    out = subprocess.run([TOOL, *args], capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def file_affine(grid):
    a = numpy.vstack([numpy.array(grid["affine"]), [0, 0, 0, 1]])
    return numpy.diag([-1, -1, 1, 1]) @ a  # patient (LPS) to the file's RAS


class OurFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.series = os.path.join(cls.dir.name, "series")
        subprocess.run([sys.executable, os.path.join(HERE, "make_ct_series.py"), cls.series,
                        "--oblique"], check=True, capture_output=True)
        cls.out = os.path.join(cls.dir.name, "volume.nii.gz")
        cls.grid = tool("resample", cls.series, "1.5", cls.out)
        cls.image = nibabel.load(cls.out)
        # At 0.5 mm the file is compressed in many pieces over several slabs.
        cls.fine_out = os.path.join(cls.dir.name, "fine.nii.gz")
        cls.fine_grid = tool("resample", cls.series, "0.5", cls.fine_out)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_nibabel_reads_shape_type_and_both_affines(self):
        g = self.grid
        self.assertEqual(self.image.shape, (g["nx"], g["ny"], g["nz"]))
        self.assertEqual(self.image.get_data_dtype(), numpy.int16)
        header = self.image.header
        self.assertEqual((int(header["sform_code"]), int(header["qform_code"])), (1, 1))
        expected = file_affine(g)
        numpy.testing.assert_allclose(self.image.get_sform(), expected, atol=1e-4)
        numpy.testing.assert_allclose(self.image.get_qform(), expected, atol=1e-4)

    def test_nifti_tool_finds_the_header_valid(self):
        out = subprocess.run(["nifti_tool", "-check_hdr", "-infiles", self.out],
                             capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertIn("header IS GOOD", out.stdout + out.stderr)

    def test_gzip_fields_are_the_fixed_ones(self):
        with open(self.out, "rb") as f:
            data = f.read()
        head = data[:10]
        self.assertEqual(head[:4], b"\x1f\x8b\x08\x00")  # no name, comment or extra field
        self.assertEqual(head[4:8], b"\0\0\0\0")  # MTIME 0
        self.assertEqual(head[9], 255)  # operating system unknown
        self.assertEqual(len(gzip.decompress(data)),
                         352 + 2 * self.grid["nx"] * self.grid["ny"] * self.grid["nz"])

    def test_a_file_of_many_members_is_read_whole(self):
        with open(self.fine_out, "rb") as f:
            data = f.read()
        g = self.fine_grid
        size = 352 + 2 * g["nx"] * g["ny"] * g["nz"]
        self.assertGreater(size, 4 << 20)
        # Member by member, each read to its end, with the fixed fields in every header.
        parts, rest = [], data
        while rest:
            self.assertEqual(rest[:4], b"\x1f\x8b\x08\x00")
            self.assertEqual((rest[4:8], rest[9]), (b"\0\0\0\0", 255))
            inflater = zlib.decompressobj(16 + zlib.MAX_WBITS)
            parts.append(inflater.decompress(rest) + inflater.flush())
            self.assertTrue(inflater.eof)
            rest = inflater.unused_data
        self.assertGreater(len(parts), 2)
        whole = b"".join(parts)
        self.assertEqual(len(whole), size)
        self.assertEqual(gzip.decompress(data), whole)
        self.assertEqual(server_script().gunzip_capped(data), whole)

    def test_samples_equal_map_coordinates_at_our_voxel_centres(self):
        self.check_samples(self.grid, self.image)

    def test_a_file_of_many_pieces_holds_every_sample_in_its_place(self):
        self.check_samples(self.fine_grid, nibabel.load(self.fine_out))

    def check_samples(self, g, image):
        files = sorted((pydicom.dcmread(os.path.join(self.series, n))
                        for n in os.listdir(self.series)), key=lambda d: int(d.InstanceNumber))
        first = files[0]
        row = numpy.array(first.ImageOrientationPatient[:3], dtype=float)
        column = numpy.array(first.ImageOrientationPatient[3:], dtype=float)
        normal = numpy.cross(row, column)
        p0 = numpy.array(first.ImagePositionPatient, dtype=float)
        last = numpy.array(files[-1].ImagePositionPatient, dtype=float)
        slice_step = numpy.dot(last - p0, normal) / (len(files) - 1)
        pixel = float(first.PixelSpacing[0])
        source = numpy.stack([d.pixel_array.astype(float) * float(d.RescaleSlope) +
                              float(d.RescaleIntercept) for d in files])  # [slice, row, column]

        a = numpy.array(g["affine"])
        i, j, k = numpy.meshgrid(numpy.arange(g["nx"]), numpy.arange(g["ny"]),
                                 numpy.arange(g["nz"]), indexing="ij")
        ijk1 = numpy.stack([i, j, k, numpy.ones_like(i)]).reshape(4, -1).astype(float)
        world = (a @ ijk1).T - p0
        coords = numpy.stack([world @ normal / slice_step, world @ column / pixel,
                              world @ row / pixel])
        expected = map_coordinates(source, coords, order=1)
        inside = numpy.all((coords >= 1) & (coords <= numpy.array(source.shape)[:, None] - 2),
                           axis=0)
        ours = numpy.asarray(image.dataobj).reshape(-1)  # i slowest, as meshgrid above
        self.assertGreater(inside.sum(), 0.5 * inside.size)
        difference = numpy.abs(ours[inside].astype(float) - expected[inside])
        self.assertLessEqual(difference.max(), 1.0)


class NibabelFiles(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        theta = 0.3
        self.affine = numpy.array([[2 * numpy.cos(theta), -2 * numpy.sin(theta), 0, 10],
                                   [2 * numpy.sin(theta), 2 * numpy.cos(theta), 0, -20],
                                   [0, 0, -3, 30], [0, 0, 0, 1]])

    def read(self, image, name):
        path = os.path.join(self.dir.name, name)
        nibabel.save(image, path)
        return tool("labels", path)

    def check(self, result, shape, counts):
        self.assertEqual((result["nx"], result["ny"], result["nz"]), shape)
        ours = numpy.vstack([numpy.array(result["affine"]), [0, 0, 0, 1]])
        numpy.testing.assert_allclose(numpy.diag([-1, -1, 1, 1]) @ ours, self.affine, atol=1e-4)
        self.assertEqual(result["counts"], {str(k): v for k, v in counts.items()})

    def test_uint8_labels(self):
        data = numpy.zeros((5, 6, 7), dtype=numpy.uint8)
        data[1:3, 2:4, 3] = 1
        data[4, 5, 6] = 2
        self.check(self.read(nibabel.Nifti1Image(data, self.affine), "u8.nii.gz"), (5, 6, 7),
                   {0: 205, 1: 4, 2: 1})

    def test_uint16_labels_keep_their_low_byte(self):
        data = numpy.zeros((4, 4, 4), dtype=numpy.uint16)
        data[0, 0, 0] = 300  # 44 in its low byte
        data[1, 1, 1] = 5
        image = nibabel.Nifti1Image(data, self.affine)
        image.set_data_dtype(numpy.uint16)
        self.check(self.read(image, "u16.nii"), (4, 4, 4), {0: 62, 5: 1, 44: 1})

    def test_a_qform_only_file_is_read_through_its_quaternion(self):
        data = numpy.ones((3, 4, 5), dtype=numpy.uint8)
        image = nibabel.Nifti1Image(data, None)
        image.set_qform(self.affine, code=1)
        image.set_sform(None, code=0)
        self.assertEqual(int(image.header["sform_code"]), 0)
        self.check(self.read(image, "qform.nii.gz"), (3, 4, 5), {1: 60})


if __name__ == "__main__":
    unittest.main()
