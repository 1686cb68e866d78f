"""Our resampling beside scipy.ndimage.map_coordinates(order=1) on the same oblique CT
series (512 x 512 pixels of 0.7 mm, 2.5 mm apart, written by pydicom) and the same grid,
in one run: scipy on its one core from the decoded volume, ours on one core and on all.

  compare_with_scipy.py RESAMPLE_BENCH [--slices N] [--spacing MM]"""

import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
import time

import numpy
import pydicom
from scipy.ndimage import map_coordinates

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_SERIES = os.path.join(HERE, "../../tests/core/segmentation/make_ct_series.py")


def grid_of(files, spacing):
    """The segmentation grid as our code lays it: on the first image, i along its rows."""
    first, last = files[0], files[-1]
    row = numpy.array(first.ImageOrientationPatient[:3], dtype=float)
    column = numpy.array(first.ImageOrientationPatient[3:], dtype=float)
    normal = numpy.cross(row, column)
    p0 = numpy.array(first.ImagePositionPatient, dtype=float)
    depth = numpy.dot(numpy.array(last.ImagePositionPatient, dtype=float) - p0, normal)
    pixel = float(first.PixelSpacing[0])
    count = lambda v: int(math.floor(v + 1e-6)) + 1
    nx = count(pixel * (int(first.Columns) - 1) / spacing)
    ny = count(pixel * (int(first.Rows) - 1) / spacing)
    nz = count(depth / spacing)
    return (nx, ny, nz), row, column, normal, p0, pixel, depth / (len(files) - 1)


def scipy_seconds(series, spacing, repeats=3):
    files = sorted((pydicom.dcmread(os.path.join(series, n)) for n in os.listdir(series)),
                   key=lambda d: int(d.InstanceNumber))
    volume = numpy.stack([d.pixel_array.astype(numpy.float32) * float(d.RescaleSlope) +
                          float(d.RescaleIntercept) for d in files])
    (nx, ny, nz), row, column, normal, p0, pixel, step = grid_of(files, spacing)
    i, j, k = numpy.meshgrid(numpy.arange(nx), numpy.arange(ny), numpy.arange(nz), indexing="ij")
    world = (i[..., None] * spacing * row + j[..., None] * spacing * column +
             k[..., None] * spacing * normal + p0 - p0).reshape(-1, 3)
    coords = numpy.stack([world @ normal / step, world @ column / pixel, world @ row / pixel])
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        map_coordinates(volume, coords, order=1, output=numpy.int16)
        best = min(best, time.perf_counter() - start)
    return best, nx * ny * nz


def main():
    p = argparse.ArgumentParser()
    p.add_argument("bench")
    p.add_argument("--slices", type=int, default=120)
    p.add_argument("--spacing", type=float, default=1.5)
    a = p.parse_args()
    with tempfile.TemporaryDirectory() as d:
        subprocess.run([sys.executable, MAKE_SERIES, d, "--size", "512", "--slices",
                        str(a.slices), "--oblique"], check=True, capture_output=True)
        env = dict(os.environ, LUMIVANE_BENCH_SERIES=d, LUMIVANE_BENCH_SPACING=str(a.spacing))
        out = subprocess.run([a.bench, "--benchmark_format=json"], env=env, check=True,
                             capture_output=True, text=True)
        ours = {b["name"].split("/", 1)[-1]: b for b in json.loads(out.stdout)["benchmarks"]}
        seconds, voxels = scipy_seconds(d, a.spacing)
    print("series 512 x 512 x %d, grid %.1f mm: %d voxels" % (a.slices, a.spacing, voxels))
    print("%-34s %10s" % ("", "ms"))
    print("%-34s %10.1f" % ("scipy map_coordinates (1 core)", seconds * 1000))
    for name, b in ours.items():
        print("%-34s %10.1f   (%d threads)" % ("ours " + name, b["real_time"], b["threads"]))


if __name__ == "__main__":
    main()
