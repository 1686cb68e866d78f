"""Our surface meshes and label overlays against programs we did not write: admesh and
VTK check the meshes (one closed part, no degenerate or reversed facets, no border or
non-manifold edge, the voxels' volume), scikit-image's marching cubes finds the same
vertices before smoothing, and scipy's map_coordinates gives the overlay's labels."""

import json
import math
import os
import re
import subprocess
import tempfile
import unittest

import nibabel
import numpy
from scipy.ndimage import map_coordinates, uniform_filter
from scipy.spatial import cKDTree
from skimage.measure import marching_cubes

TOOL = os.environ["LUMIVANE_SEGMENTATION_TOOL"]


def tool(*args):
    out = subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True, check=True)
    return json.loads(out.stdout) if out.stdout.strip() else None


def rotation(a, b):
    ca, sa, cb, sb = math.cos(a), math.sin(a), math.cos(b), math.sin(b)
    rz = numpy.array([[ca, -sa, 0], [sa, ca, 0], [0, 0, 1]])
    rx = numpy.array([[1, 0, 0], [0, cb, -sb], [0, sb, cb]])
    return rz @ rx


def patient_affine(spacing, turn, origin, mirrored=False):
    """Voxel index to patient millimetres (LPS), oblique and anisotropic."""
    linear = rotation(*turn) @ numpy.diag(spacing)
    if mirrored:
        linear = linear @ numpy.diag([1, 1, -1])
    a = numpy.eye(4)
    a[:3, :3], a[:3, 3] = linear, origin
    return a


def ellipsoid(shape, centre, radii):
    i, j, k = numpy.meshgrid(*(numpy.arange(n) for n in shape), indexing="ij")
    return (((i - centre[0]) / radii[0]) ** 2 + ((j - centre[1]) / radii[1]) ** 2 +
            ((k - centre[2]) / radii[2]) ** 2) <= 1


def torus(shape, centre, big, small):
    i, j, k = numpy.meshgrid(*(numpy.arange(n) for n in shape), indexing="ij")
    ring = numpy.hypot(i - centre[0], j - centre[1]) - big
    return ring ** 2 + (k - centre[2]) ** 2 <= small ** 2


def shapes():
    """(name, labels on [x, y, z], patient affine)."""
    shape = (40, 36, 30)
    out = []
    one = numpy.zeros(shape, numpy.uint8)
    one[ellipsoid(shape, (19.3, 17.6, 14.2), (11, 8, 6))] = 1
    out.append(("ellipsoid", one, patient_affine((1.2, 0.8, 2.0), (0.4, 0.3), (-30, 12, 80))))
    two = numpy.zeros(shape, numpy.uint8)
    two[torus(shape, (20, 18, 15), 10, 4)] = 1
    out.append(("torus, mirrored grid", two,
                patient_affine((1.0, 1.0, 1.5), (-0.2, 0.6), (5, -7, 3), mirrored=True)))
    edge = numpy.zeros(shape, numpy.uint8)
    edge[ellipsoid(shape, (3, 18, 27), (9, 10, 7))] = 1  # cut by two faces of the volume
    out.append(("cut by the volume's edge", edge, patient_affine((0.9, 0.9, 3.0), (0, 0), (0, 0, 0))))
    return out


def write_labels(path, labels, affine):
    ras = numpy.diag([-1, -1, 1, 1]) @ affine
    image = nibabel.Nifti1Image(labels, ras)
    image.set_data_dtype(numpy.uint8)
    nibabel.save(image, path)


def admesh_report(stl):
    # admesh prints the 80-byte header and a few bytes past it, so the text is not UTF-8.
    out = subprocess.run(["admesh", stl], capture_output=True, check=True).stdout.decode(
        errors="replace")
    def number(label):
        return int(re.search(label + r"\s*:\s*(\d+)", out).group(1))
    return {k: number(k) for k in ("Number of parts", "Degenerate facets", "Facets reversed",
                                   "Backwards edges")}


def vtk_report(stl):
    import vtk
    reader = vtk.vtkSTLReader()
    reader.SetFileName(stl)
    edges = vtk.vtkFeatureEdges()
    edges.SetInputConnection(reader.GetOutputPort())
    edges.BoundaryEdgesOn()
    edges.NonManifoldEdgesOn()
    edges.FeatureEdgesOff()
    edges.ManifoldEdgesOff()
    edges.Update()
    mass = vtk.vtkMassProperties()
    mass.SetInputConnection(reader.GetOutputPort())
    mass.Update()
    return edges.GetOutput().GetNumberOfCells(), mass.GetVolume()


class Meshes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.cases = []
        for n, (name, labels, affine) in enumerate(shapes()):
            path = os.path.join(cls.dir.name, "labels%d.nii.gz" % n)
            write_labels(path, labels, affine)
            cls.cases.append((name, path, labels, affine))

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_closed_single_parts_with_the_voxels_volume(self):
        for name, path, labels, affine in self.cases:
            with self.subTest(name):
                stl = path + ".stl"
                tool("mesh", path, 1, stl)
                report = admesh_report(stl)
                self.assertEqual(report, {"Number of parts": 1, "Degenerate facets": 0,
                                          "Facets reversed": 0, "Backwards edges": 0})
                bad_edges, volume = vtk_report(stl)
                self.assertEqual(bad_edges, 0)
                voxels = labels.sum() * abs(numpy.linalg.det(affine[:3, :3]))
                self.assertLess(abs(volume - voxels) / voxels, 0.10, (volume, voxels))

    def test_unsmoothed_vertices_are_scikit_images_lorensen_vertices(self):
        for name, path, labels, _ in self.cases:
            with self.subTest(name):
                raw = path + ".raw"
                tool("raw_surface", path, 1, raw)
                ours = numpy.fromfile(raw, dtype="<f8").reshape(-1, 3)
                where = numpy.argwhere(labels == 1)
                low = where.min(axis=0) - 2
                size = where.max(axis=0) - where.min(axis=0) + 5
                mask = numpy.zeros(size, numpy.float32)
                inside = [slice(max(0, -l), min(s, n - l)) for l, s, n in zip(low, size, labels.shape)]
                source = [slice(max(0, l), min(n, l + s)) for l, s, n in zip(low, size, labels.shape)]
                mask[tuple(inside)] = labels[tuple(source)] == 1
                field = uniform_filter(mask, size=3, mode="constant", cval=0.0)
                theirs, _, _, _ = marching_cubes(field, 0.5, method="lorensen")
                theirs = theirs + low
                self.assertEqual(len(ours), len(theirs))
                near, _ = cKDTree(theirs).query(ours)
                self.assertLess(near.max(), 1e-4)
                near, _ = cKDTree(ours).query(theirs)
                self.assertLess(near.max(), 1e-4)


def pixel_centres(rows, columns, row_dir, column_dir, position, spacing):
    r, c = numpy.meshgrid(numpy.arange(rows), numpy.arange(columns), indexing="ij")
    return (numpy.asarray(position)[None, None, :] +
            c[..., None] * spacing[1] * numpy.asarray(row_dir) +
            r[..., None] * spacing[0] * numpy.asarray(column_dir)).reshape(-1, 3)


class Overlays(unittest.TestCase):
    def test_labels_match_linear_interpolation_of_one_hot_masks(self):
        shape = (30, 28, 20)
        labels = numpy.zeros(shape, numpy.uint8)
        labels[ellipsoid(shape, (14, 13, 9), (10, 9, 7))] = 1
        labels[6:16, 4:20, 3:12] = 2
        labels[ellipsoid(shape, (20, 20, 12), (5, 4, 4))] = 3  # not requested
        affine = patient_affine((1.1, 0.9, 2.5), (0.5, -0.3), (-12, 30, -40))
        planes = [  # orientation, rows × columns, spacing
            ((1, 0, 0), (0, 1, 0), 64, 60, (0.55, 0.6)),
            (tuple(rotation(0.3, 0.7)[:, 0]), tuple(rotation(0.3, 0.7)[:, 1]), 70, 72, (0.5, 0.45)),
        ]
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "labels.nii.gz")
            write_labels(path, labels, affine)
            inverse = numpy.linalg.inv(affine)
            centre = affine @ numpy.array([14, 13, 9, 1.0])
            masks = {v: (labels == v).astype(numpy.float64) for v in (1, 2)}
            compared = 0
            for row_dir, column_dir, rows, columns, spacing in planes:
                position = centre[:3] - numpy.asarray(row_dir) * columns * spacing[1] / 2 - \
                    numpy.asarray(column_dir) * rows * spacing[0] / 2
                out = os.path.join(d, "overlay")
                tool("overlay", path, rows, columns, *row_dir, *column_dir, *position, *spacing,
                     "1,2", out)
                ours = numpy.fromfile(out, dtype=numpy.uint8)
                ours = ours if ours.size else numpy.zeros(rows * columns, numpy.uint8)
                points = pixel_centres(rows, columns, row_dir, column_dir, position, spacing)
                voxel = (inverse @ numpy.c_[points, numpy.ones(len(points))].T)[:3]
                outside = ((voxel < -0.5) | (voxel > numpy.array(shape)[:, None] - 0.5)).any(axis=0)
                expected = numpy.zeros(len(points), numpy.uint8)
                tie = numpy.zeros(len(points), bool)
                for value, mask in masks.items():
                    share = map_coordinates(mask, voxel, order=1, mode="nearest")
                    expected[(share > 0.5) & ~outside] = value
                    tie |= numpy.abs(share - 0.5) < 1e-5
                differ = (ours != expected) & ~tie
                self.assertEqual(int(differ.sum()), 0)
                self.assertGreater(int((expected != 0).sum()), 300)
                compared += len(points)
            self.assertGreater(compared, 8000)


if __name__ == "__main__":
    unittest.main()
