#!/usr/bin/env python3
"""Generated walks of a reader through three small studies, played by real input in the
real program on a display of Xvfb's, each step checked against a model of what must show.

A walk is drawn from its seed: open a study from the Library, "1 view" and "2 views", a
click on a view, MPR and Stack, a scroll, Invert, a zoom, a turn and a flip, the Library
opened at once after a step or after a pause, the page reloaded, the program started
again. After every step the act waits for the panes to show what the model says (the
study, image and inversion of each pane, the layout, the active view, the series list's
study; every picture visible, its zoom sane) and fails with what it saw when they do not.
Each walk has its own data folder; a restart ends the window as its close does and starts
the program again on the same folder. A failing walk is printed with its seed, and
replays with it:

    xvfb-run -a page_walk.py LUMIVANE PAGE PYDICOM_TEST_FILES [WALKS [STEPS [FIRST_SEED]]]

The walks written out (WRITTEN) come first, then the generated ones. The default is a
short run (CI's); a developer's long run gives more walks (or LUMIVANE_WALKS=COUNT), and
LUMIVANE_WALK_SEED=SEED (a number, or a written walk's name) replays one walk.
LUMIVANE_KEEP_SCREENSHOTS=FOLDER keeps a picture after every step (walk-step-N.png, of the
last walk played) and the picture of the step that failed.
"""

import copy
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from make_ct_series import place_slice  # noqa: E402
from page_end_to_end import run_act  # noqa: E402

import numpy as np  # noqa: E402
import pydicom  # noqa: E402
from pydicom.uid import generate_uid  # noqa: E402

STUDIES = ["Walk A", "Walk B", "Walk C"]
SLICES = 9
MIDDLE = SLICES // 2


def make_study(source, folder, name):
    """A study of its own: one axial series of SLICES slices whose quadrants are black,
    grey, grey and a grey that grows with the slice, under the window 0 / 2000."""
    os.makedirs(folder, exist_ok=True)
    base = pydicom.dcmread(os.path.join(source, "CT_small.dcm"))
    study, series, frame = generate_uid(), generate_uid(), generate_uid()
    for k in range(SLICES):
        ds = base.copy()
        pixels = np.empty((64, 64), dtype=np.int16)
        pixels[:32, :32], pixels[:32, 32:], pixels[32:, :32], pixels[32:, 32:] = -1000, 0, 60, 20 * k
        ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.FrameOfReferenceUID = study, series, frame
        ds.SOPInstanceUID = generate_uid()
        ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
        ds.PatientName, ds.PatientID = name.replace(" ", "^"), name.replace(" ", "")
        ds.StudyDescription = ds.SeriesDescription = name
        ds.SeriesNumber, ds.InstanceNumber = 1, k + 1
        place_slice(ds, k, pixels, (0, 2000))
        ds.Rows = ds.Columns = 64
        ds.save_as(os.path.join(folder, "slice%02d.dcm" % k), write_like_original=False)


# The model: what must show. A pane is (study, image, inverted); MPR's three planes stand on
# the axial plane's image. `saved` holds each study's value as it was last shown.
def pane(study, image=MIDDLE, inverted=False):
    return {"study": study, "image": image, "inverted": inverted}


class Model:
    def __init__(self):
        self.layout, self.panes, self.active, self.screen = None, [], 0, "library"
        self.saved, self.series = {}, {}

    def value(self):
        return {"layout": self.layout, "panes": copy.deepcopy(self.panes), "active": self.active}

    def study(self):
        return self.panes[self.active]["study"] if self.panes else None

    def keep(self):
        """What the viewer shows is kept as it changes: the study's value, and each
        series' view (a stack's, or the axial plane's)."""
        if not self.panes:
            return
        self.saved[self.study()] = self.value()
        shown = self.panes[:1] if self.layout == "mpr" else self.panes
        for p in shown:
            self.series[p["study"]] = dict(p)

    def series_view(self, study):
        return dict(self.series.get(study) or pane(study))

    def linked(self):
        """Two views of one study scroll together by slice position, on by default."""
        return self.layout == "two" and self.panes[0]["study"] == self.panes[1]["study"]

    def open(self, study):
        self.screen = "viewer"
        if self.layout == "two" and self.active == 1:
            if self.panes[1]["study"] != study:
                self.panes[1] = self.series_view(study)
                # A view that shows another series goes to the other's slice.
                if self.linked():
                    self.panes[1]["image"] = self.panes[0]["image"]
        elif study == self.study():
            pass
        elif study in self.saved:
            value = copy.deepcopy(self.saved[study])
            self.layout, self.panes, self.active = value["layout"], value["panes"], value["active"]
        elif self.layout == "mpr":
            self.panes, self.active = [pane(study) for _ in range(3)], 0
        elif self.layout == "two":
            self.panes[0] = self.series_view(study)
        else:
            self.layout, self.panes, self.active = "one", [self.series_view(study)], 0

    def stack_from_planes(self):
        axial, shown = self.panes[0], self.panes[self.active]
        return pane(axial["study"], axial["image"], shown["inverted"])

    def views(self, count):
        if self.layout == "mpr":
            left = self.stack_from_planes()
            self.panes = [left] + ([pane(left["study"], left["image"])] if count == 2 else [])
            self.active = 0
        elif count == 1 and self.layout == "two":
            self.panes, self.active = [self.panes[self.active]], 0
        elif count == 2 and self.layout == "one":
            self.panes = self.panes + [pane(self.panes[0]["study"], self.panes[0]["image"])]
        self.layout = "one" if count == 1 else "two"

    def step(self, action):
        kind = action[0]
        if kind == "open":
            self.open(action[1])
        elif kind == "views":
            self.views(action[1])
        elif kind == "click":
            self.active = action[1]
        elif kind == "mpr":
            shown = self.panes[self.active]
            self.layout, self.active = "mpr", 0
            self.panes = [dict(shown) for _ in range(3)]
        elif kind == "stack":
            self.layout, self.panes, self.active = "one", [self.stack_from_planes()], 0
        elif kind == "scroll":
            p = self.panes[self.active]
            p["image"] = min(SLICES - 1, max(0, p["image"] + action[1]))
            if self.linked():
                self.panes[1 - self.active]["image"] = p["image"]
        elif kind == "invert":
            p = self.panes[self.active]
            p["inverted"] = not p["inverted"]
        if self.screen == "viewer":
            self.keep()

    def expected(self):
        return {"layout": self.layout, "active": self.active, "listed": self.study(),
                "panes": copy.deepcopy(self.panes)} if self.screen == "viewer" else None


def actions(model, rng):
    """The actions a reader may take now, with their weights."""
    if model.screen != "viewer":
        return [(("open", rng.choice(STUDIES)), 1)]
    choices = [(("open", rng.choice(STUDIES)), 4), (("reload",), 1), (("restart",), 1)]
    if model.layout == "mpr":
        choices += [(("stack",), 3), (("views", rng.choice([1, 2])), 2), (("click", rng.randrange(3)), 1),
                    (("invert",), 2), (("zoom",), 1), (("turn",), 1), (("open-soon", rng.choice(STUDIES)), 1)]
    else:
        choices += [(("mpr",), 3), (("mpr-leave", rng.choice(STUDIES), rng.choice([0, 300])), 2), (("scroll", rng.choice([-2, -1, 1, 2])), 3),
                    (("invert",), 2), (("zoom",), 1), (("turn",), 2),
                    (("views", 2 if model.layout == "one" else 1), 3)]
        if model.layout == "two":
            choices.append((("click", 1 - model.active), 4))
    return choices


# Walks written out, at the seams a reader met: a study left in compare with the right view
# active and opened again, after "1 view" and after another study; compare after a
# restart, and opened again from the Library for the study of its right view; a stack after a study in MPR; MPR left at once and 0.3 s after it was pressed,
# inverted, and turned; an inverted plane after a reload; "2 views" from MPR.
WRITTEN = {
    "compare-left": [["open", "Walk A"], ["views", 2], ["click", 1], ["open", "Walk B"], ["views", 1], ["open", "Walk C"],
                     ["open", "Walk B"], ["views", 2], ["click", 1], ["open", "Walk A"], ["click", 0], ["open", "Walk C"], ["open", "Walk B"]],
    "compare-restart": [["open", "Walk A"], ["views", 2], ["click", 1], ["open", "Walk B"], ["restart"], ["reload"], ["scroll", 1],
                        ["click", 0], ["open", "Walk C"], ["open", "Walk B"]],
    "stack-after-planes": [["open", "Walk A"], ["scroll", -1], ["open", "Walk B"], ["mpr"], ["open", "Walk A"]],
    "planes-left-soon": [["open", "Walk A"], ["scroll", 2], ["invert"], ["mpr-leave", "Walk B", 0], ["open", "Walk A"], ["restart"],
                         ["stack"], ["open", "Walk C"], ["turn"], ["mpr-leave", "Walk B", 300], ["open", "Walk C"], ["stack"]],
    "plane-inverted": [["open", "Walk A"], ["mpr"], ["invert"], ["reload"], ["click", 1], ["invert"], ["restart"], ["views", 2]],
}


def generate(seed, steps, written=None):
    """The walk of `seed` (or the walk written out): its steps, each with what must show
    after it."""
    rng, model, walk = random.Random(seed), Model(), []
    for number in range(len(written) if written else steps):
        if written:
            action = tuple(written[number])
        else:
            choices = actions(model, rng)
            action = rng.choices([c for c, _ in choices], [w for _, w in choices])[0]
        if action[0] == "mpr-leave":
            # MPR pressed and the Library opened at once or 0.3 s after, the planes still
            # loading.
            model.step(("mpr",))
            model.step(("open", action[1]))
        elif action[0] == "open-soon":
            # Stack pressed and the Library opened 0.3 s after.
            model.step(("stack",))
            model.step(("open", action[1]))
        elif action[0] not in ("reload", "restart", "zoom", "turn"):
            model.step(action)
        walk.append({"action": list(action), "expected": model.expected()})
    return walk


def segments(walk):
    """The walk cut at its restarts: each part one start of the program."""
    parts, part = [], []
    for step in walk:
        part.append(step)
        if step["action"][0] == "restart":
            parts.append(part)
            part = []
    if part:
        parts.append(part)
    return parts


def play(program, page, work, folders, seed, steps):
    """Plays the walk of `seed` (a number, or a written walk's name); answers None, or the
    failure with the steps up to it."""
    walk = generate(seed, steps, WRITTEN.get(seed))
    data = "walk-%s" % seed
    shutil.rmtree(os.path.join(work, data), ignore_errors=True)
    done, before = 0, None
    for number, part in enumerate(segments(walk)):
        # Kept pictures: one after every step too.
        given = {"steps": part, "first": number == 0, "at": done, "before": before,
                 "shots": bool(os.environ.get("LUMIVANE_KEEP_SCREENSHOTS"))}
        out = run_act(program, page, work, "walk", folders, data=data, given=given, timeout=600)
        if out.get("failed"):
            return {"seed": seed, "walk": [s["action"] for s in walk[:out["failed"]["step"] + 1]], "failed": out["failed"],
                    "shot": out["_shots"].get("failed")}
        done += len(part)
        before = part[-1]["expected"]
    return None


def main():
    program, page, pydicom_files = sys.argv[1:4]
    walks = int(os.environ.get("LUMIVANE_WALKS") or (sys.argv[4] if len(sys.argv) > 4 else 3))
    steps = int(sys.argv[5]) if len(sys.argv) > 5 else 10
    first = int(sys.argv[6]) if len(sys.argv) > 6 else 1
    again = os.environ.get("LUMIVANE_WALK_SEED")
    seeds = [again if again in WRITTEN else int(again)] if again else list(WRITTEN) + list(range(first, first + walks))
    work = tempfile.mkdtemp(prefix="lumivane-walk-")
    started, total = time.monotonic(), 0
    try:
        folders = []
        for name in STUDIES:
            folders.append(os.path.join(work, name.replace(" ", "-")))
            make_study(pydicom_files, folders[-1], name)
        for count, seed in enumerate(seeds, 1):
            failure = play(program, page, work, folders, seed, steps)
            if failure:
                keep = os.environ.get("LUMIVANE_KEEP_SCREENSHOTS")
                if keep and failure["shot"]:
                    os.makedirs(keep, exist_ok=True)
                    shutil.copy(failure["shot"], os.path.join(keep, "walk-%s-failed.png" % seed))
                failure.pop("shot")
                print("FAILED walk, seed %s (replay: LUMIVANE_WALK_SEED=%s):\n%s" % (seed, seed, json.dumps(failure, indent=1)),
                      file=sys.stderr)
                sys.exit(1)
            length = len(WRITTEN[seed]) if seed in WRITTEN else steps
            total += length
            print("walk %d (seed %s): %d steps, %.0f s in all" % (count, seed, length, time.monotonic() - started), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok: %d walks, %d steps" % (len(seeds), total))


if __name__ == "__main__":
    main()
