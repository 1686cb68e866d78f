"""Our X-ray model input and overlay masks against programs we did not write: Pillow's
triangle-filter resize of a float image gives our resampled square, numpy's percentiles
give our low and high, and OpenCV's bilinear resize of a probability map, thresholded at
0.5, gives our masks (except where the blend lies on the threshold)."""

import json
import os
import subprocess
import tempfile
import unittest

import cv2
import numpy
from PIL import Image

TOOL = os.environ["LUMIVANE_BREVIX_TOOL"]
BILINEAR = getattr(Image, "Resampling", Image).BILINEAR


def letterbox(values, inverted):
    """The square our preparation resamples, made here with numpy."""
    v = numpy.where(numpy.isfinite(values), values, 0).astype(numpy.float64)
    if inverted:
        v = -v
    lo, hi = v.min(), v.max()
    rows, columns = v.shape
    side = max(rows, columns)
    square = numpy.zeros((side, side), numpy.float32)
    top, left = (side - rows) // 2, (side - columns) // 2
    square[top:top + rows, left:left + columns] = ((v - lo) / (hi - lo)).astype(numpy.float32)
    return square, side, left, top


class ModelInput(unittest.TestCase):
    def prepare(self, values, inverted=False):
        with tempfile.TemporaryDirectory() as d:
            source, resized, model = (os.path.join(d, n) for n in ("v", "r", "m"))
            values.astype("<f4").tofile(source)
            out = subprocess.run([TOOL, "prepare", source, str(values.shape[0]),
                                  str(values.shape[1]), "1" if inverted else "0", resized, model],
                                 capture_output=True, text=True, check=True)
            return (json.loads(out.stdout), numpy.fromfile(resized, "<f4").reshape(256, 256),
                    numpy.fromfile(model, "<f4").reshape(256, 256))

    def test_pillow_and_numpy_agree_with_our_input(self):
        rng = numpy.random.default_rng(7)
        cases = [
            ("shrunk landscape", rng.normal(1000, 300, (300, 420)), False),
            ("enlarged portrait", rng.uniform(-50, 50, (130, 70)), False),
            ("inverted, shrunk more than twice", rng.integers(0, 4096, (700, 612)), True),
            ("smooth gradient", numpy.add.outer(numpy.arange(257.0), numpy.arange(300.0)), False),
        ]
        for name, values, inverted in cases:
            with self.subTest(name):
                values = values.astype(numpy.float32)
                answer, ours_resized, ours_input = self.prepare(values, inverted)
                square, side, left, top = letterbox(values, inverted)
                self.assertEqual((answer["side"], answer["padLeft"], answer["padTop"]),
                                 (side, left, top))
                pillow = numpy.asarray(Image.fromarray(square, mode="F").resize((256, 256),
                                                                                  BILINEAR))
                numpy.testing.assert_allclose(ours_resized, pillow, rtol=0, atol=1e-5)

                low, high = numpy.percentile(ours_resized.astype(numpy.float64), [0.5, 99.5])
                self.assertAlmostEqual(answer["low"], low, delta=1e-7)
                self.assertAlmostEqual(answer["high"], high, delta=1e-7)

                p_low, p_high = numpy.percentile(pillow.astype(numpy.float64), [0.5, 99.5])
                expected = (numpy.clip(pillow, p_low, p_high) - p_low) / max(p_high - p_low, 1e-8)
                numpy.testing.assert_allclose(ours_input, expected, rtol=0, atol=1e-5)


class OverlayMasks(unittest.TestCase):
    def test_opencv_bilinear_threshold_gives_our_masks(self):
        rng = numpy.random.default_rng(11)
        maps = numpy.zeros((61, 256, 256), numpy.uint8)
        y, x = numpy.mgrid[0:256, 0:256]
        # A soft blob, a hard-edged block with a hole and scattered single cells.
        maps[56] = numpy.clip(255 * numpy.exp(-((x - 90) ** 2 + (y - 140) ** 2) / 900.0), 0, 255)
        maps[29, 40:120, 60:80] = 200
        maps[29, 70:75, 65:70] = 0
        maps[3][rng.random((256, 256)) > 0.995] = 255
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "maps")
            maps.tofile(path)
            for channel in (56, 29, 3):
                probability = maps[channel].astype(numpy.float32) / numpy.float32(255)
                for n in (256, 512, 700, 1024):
                    with self.subTest(channel=channel, n=n):
                        out = os.path.join(d, "mask")
                        subprocess.run([TOOL, "mask", path, str(channel), str(n), out], check=True)
                        ours = numpy.fromfile(out, numpy.uint8).reshape(n, n)
                        blend = cv2.resize(probability, (n, n), interpolation=cv2.INTER_LINEAR)
                        theirs = blend >= 0.5
                        away_from_ties = numpy.abs(blend - 0.5) > 1e-5
                        self.assertGreater(int(theirs.sum()), 0)
                        numpy.testing.assert_array_equal(ours.astype(bool)[away_from_ties],
                                                         theirs[away_from_ties])


if __name__ == "__main__":
    unittest.main()
