#!/usr/bin/env python3
"""Frame display time in the real program on a display of Xvfb's, beside a bare
Cornerstone3D stack viewport (bare_viewport.ts) in the same web view over the same
frames: from a scroll key to the painted frame that shows the next 512 x 512 CT slice,
first through the stack and again back up it; the opening of a series, from the click
on its thumbnail to its first image painted, beside the bare viewport's one `/frame`
fetch and one draw; and the page's own fetch of the `/frame` bodies (serve_bench
measures the router's own /frame time without the web view). Each run starts the
program afresh; the medians are over every sample of every run.

    xvfb-run -a page_bench.py LUMIVANE BENCH_SCRIPT BARE_SCRIPT MAKE_CT_FILES DUMP2DCM [COUNT [RUNS]]
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from test_start import run_test_start

OPENINGS = 4  # per run, each of a series of its own, for ours and for the bare viewport
OPENING_SLICES = 5


def summary(name, samples, peer=None):
    ordered = sorted(samples)
    p90 = ordered[min(len(ordered) - 1, int(0.9 * len(ordered)))]
    ratio = "   %.2fx the bare viewport" % (statistics.median(ordered) / statistics.median(peer)) if peer else ""
    print("%-42s median %7.1f ms   p90 %7.1f ms   n=%d%s" % (name, statistics.median(ordered), p90, len(ordered), ratio))


def run_once(program, script, bare, make_ct, dump2dcm, count):
    work = tempfile.mkdtemp(prefix="lumivane-page-bench-")
    try:
        folders = [os.path.join(work, "ct")]
        subprocess.run([make_ct, dump2dcm, folders[0], str(count)], check=True)
        for k in range(2 * OPENINGS):
            folders.append(os.path.join(work, "open%d" % k))
            subprocess.run([make_ct, dump2dcm, folders[-1], str(OPENING_SLICES), "512", str(k + 10)], check=True)
        test_script = os.path.join(work, "bench.js")
        with open(test_script, "w") as f:
            f.write("const LUMIVANE_TEST = %s;\n" % json.dumps({"folders": folders}))
            for part in (bare, script):
                with open(part) as body:
                    f.write(body.read() + "\n")
        return run_test_start(program, test_script, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    program, script, bare, make_ct, dump2dcm = sys.argv[1:6]
    count = int(sys.argv[6]) if len(sys.argv) > 6 else 64
    runs = int(sys.argv[7]) if len(sys.argv) > 7 else 1
    pooled = {}
    for r in range(runs):
        out = run_once(program, script, bare, make_ct, dump2dcm, count)
        ours, peer = out["ours"], out["bare"]
        print("run %d: held scroll %.1f ms (bare %.1f ms), opening %.1f ms (bare %.1f ms), draws per opening %s" % (
            r + 1, statistics.median(ours["scrollAgain"]), statistics.median(peer["scrollAgain"]),
            statistics.median(ours["open"]), statistics.median(peer["open"]), ours["draws"]), flush=True)
        for side in ("ours", "bare"):
            for key, samples in out[side].items():
                pooled.setdefault(side + "." + key, []).extend(samples)
        pooled.setdefault("frameFetch", []).extend(out["frameFetch"])
    print("%d CT slices of 512 x 512, one viewport; %d run(s)" % (count, runs))
    summary("scroll to painted, frames held: ours", pooled["ours.scrollAgain"], pooled["bare.scrollAgain"])
    summary("scroll to painted, frames held: bare", pooled["bare.scrollAgain"])
    summary("scroll to painted, new frames: ours", pooled["ours.scrollFirst"], pooled["bare.scrollFirst"])
    summary("scroll to painted, new frames: bare", pooled["bare.scrollFirst"])
    summary("open a series, click to first image: ours", pooled["ours.open"], pooled["bare.open"])
    summary("open a series, fetch and draw: bare", pooled["bare.open"])
    print("%-42s median %7.1f" % ("draws in an opening's first second: ours", statistics.median(pooled["ours.draws"])))
    summary("page fetch of /frame (cached)", pooled["frameFetch"])


if __name__ == "__main__":
    main()
