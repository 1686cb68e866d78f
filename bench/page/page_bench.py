#!/usr/bin/env python3
"""Frame display time in the real program on a display of Xvfb's: from a scroll key to
the painted frame that shows the next 512 x 512 CT slice, first through the stack and
again back up it, beside the page's own fetch of the same `/frame` bodies (serve_bench
measures the router's own /frame time without the web view).

    xvfb-run -a page_bench.py LUMIVANE BENCH_SCRIPT MAKE_CT_FILES DUMP2DCM [COUNT]
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile


def summary(name, samples):
    ordered = sorted(samples)
    p90 = ordered[min(len(ordered) - 1, int(0.9 * len(ordered)))]
    print("%-34s median %7.1f ms   p90 %7.1f ms   n=%d" % (name, statistics.median(ordered), p90, len(ordered)))


def main():
    program, script, make_ct, dump2dcm = sys.argv[1:5]
    count = int(sys.argv[5]) if len(sys.argv) > 5 else 64
    work = tempfile.mkdtemp(prefix="lumivane-page-bench-")
    try:
        folder = os.path.join(work, "ct")
        subprocess.run([make_ct, dump2dcm, folder, str(count)], check=True)
        test_script = os.path.join(work, "bench.js")
        with open(test_script, "w") as f:
            f.write("const LUMIVANE_TEST = %s;\n" % json.dumps({"folder": folder}))
            with open(script) as body:
                f.write(body.read())
        env = dict(os.environ, LUMIVANE_DATA_DIR=os.path.join(work, "data"), LUMIVANE_SECRETS="file",
                   XDG_DATA_HOME=os.path.join(work, "xdg-data"), XDG_CACHE_HOME=os.path.join(work, "xdg-cache"))
        done = subprocess.run([program, "--test-script", test_script, "--test-screenshot",
                               os.path.join(work, "bench.png")], capture_output=True, text=True,
                              env=env, timeout=600)
        lines = [l for l in done.stdout.splitlines() if l.startswith("lumivane-test: ")]
        assert done.returncode == 0 and len(lines) == 1, (done.stdout, done.stderr)
        out = json.loads(lines[0][len("lumivane-test: "):])
        assert "error" not in out, out
        print("%d CT slices of 512 x 512, one viewport" % out["slices"])
        summary("scroll to painted, new frames", out["scrollFirst"])
        summary("scroll to painted, frames held", out["scrollAgain"])
        summary("page fetch of /frame (cached)", out["frameFetch"])
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
