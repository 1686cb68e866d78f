"""Our surface meshes beside scikit-image's marching_cubes on the same structure, in one
run: an ellipsoid of about 180 x 150 x 120 voxels in a 220 x 200 x 160 label volume. Both
get the same blurred field (the 3 x 3 x 3 box filter of the padded mask); ours is timed
with the mask and the blur included, scikit-image without and with scipy's blur. Fails
when the two find different vertex counts.

  compare_meshes_with_skimage.py MESH_BENCH"""

import json
import math
import os
import subprocess
import sys
import tempfile
import time

import nibabel
import numpy
from scipy.ndimage import uniform_filter
from skimage.measure import marching_cubes


def best_of(work, repeats=3):
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    shape = (220, 200, 160)
    i, j, k = numpy.meshgrid(*(numpy.arange(n) for n in shape), indexing="ij")
    mask = (((i - 110) / 90.0) ** 2 + ((j - 100) / 75.0) ** 2 + ((k - 80) / 60.0) ** 2) <= 1
    labels = mask.astype(numpy.uint8)
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "labels.nii.gz")
        nibabel.save(nibabel.Nifti1Image(labels, numpy.diag([-1.5, -1.5, 1.5, 1])), path)
        env = dict(os.environ, LUMIVANE_BENCH_LABELS=path)
        out = subprocess.run([sys.argv[1], "--benchmark_format=json"], env=env, check=True,
                             capture_output=True, text=True)
    ours = {b["name"].replace("/real_time", ""): b for b in json.loads(out.stdout)["benchmarks"]}

    where = numpy.argwhere(mask)
    low, high = where.min(axis=0) - 2, where.max(axis=0) + 3
    box = numpy.zeros(high - low, numpy.float32)
    box[tuple(slice(max(0, -l), None) for l in low)] = mask[tuple(
        slice(max(0, l), h) for l, h in zip(low, high))]
    field = uniform_filter(box, size=3, mode="constant")
    timings = [
        ("skimage marching_cubes lorensen", best_of(lambda: marching_cubes(field, 0.5, method="lorensen"))),
        ("skimage marching_cubes lewiner", best_of(lambda: marching_cubes(field, 0.5, method="lewiner"))),
        ("scipy blur + skimage lorensen", best_of(
            lambda: marching_cubes(uniform_filter(box, size=3, mode="constant"), 0.5, method="lorensen"))),
    ]
    vertices = len(marching_cubes(field, 0.5, method="lorensen")[0])
    our_vertices = int(ours["mesh/marching_cubes"]["vertices"])
    print("ellipsoid in %d x %d x %d voxels, box %d x %d x %d, %d vertices (skimage %d)" % (
        *shape, *box.shape, our_vertices, vertices))
    print("%-50s %10s" % ("", "ms"))
    for name, seconds in timings:
        print("%-50s %10.1f" % (name, seconds * 1000))
    for name in ("mesh/marching_cubes", "mesh/whole"):
        print("%-50s %10.1f" % ("ours " + name + " (mask and blur included)", ours[name]["real_time"]))
    # The timings compare like with like only while both find the same surface.
    if our_vertices != vertices:
        sys.exit("the vertex counts differ: ours %d, skimage's lorensen %d" % (our_vertices, vertices))


if __name__ == "__main__":
    main()
