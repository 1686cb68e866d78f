#!/usr/bin/env python3
"""An import in the real program on a display of Xvfb's: a COUNT-file CT of 512 x 512
dropped on the library (the path the import dialog's OK takes), timed from the drop to the
study listed with its thumbnail painted, stage by stage, beside the back end's own import
of the same files (`import_bench` on the same folder, in the same run: its imports back to
back, and each after three idle seconds, as the window's comes a while after its start,
which on some virtual machines makes the memory it writes into slower). Each of RUNS starts
of the program imports once into a fresh library; the tables give the medians. The GL
driver compiles the page's shaders on the first paint of each kind of content, and keeps
them in the user's cache folder for the next runs: the first table keeps that cache from
one start to the next (one unmeasured start fills it), as on every run after the
program's first; the second starts each time without it, as on the computer's first run.
One more first run asks for every frame, to show the longest waits between them.

    xvfb-run -a import_window_bench.py LUMIVANE BENCH_SCRIPT IMPORT_BENCH MAKE_CT_FILES DUMP2DCM [COUNT [RUNS]]
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from test_start import run_test_start, write_test_script


# import_bench's import of the folder, back to back and after three idle seconds (ms).
def back_end_import(import_bench, folder):
    done = subprocess.run([import_bench, folder, "--benchmark_filter=^BM_Import", "--benchmark_format=json"],
                          capture_output=True, text=True, check=True)
    times = {b["run_name"]: b["real_time"] for b in json.loads(done.stdout)["benchmarks"]}
    return times["BM_Import/real_time"], times["BM_ImportAfterIdle/iterations:3/real_time"]


def row(name, durations):
    print("%-36s %8.1f ms   (min %7.1f, max %7.1f)" % (name, statistics.median(durations), min(durations), max(durations)))


def main():
    program, script, import_bench, make_ct, dump2dcm = sys.argv[1:6]
    count = int(sys.argv[6]) if len(sys.argv) > 6 else 300
    runs = int(sys.argv[7]) if len(sys.argv) > 7 else 5
    work = tempfile.mkdtemp(prefix="lumivane-import-window-bench-")
    try:
        folder = os.path.join(work, "ct")
        subprocess.run([make_ct, dump2dcm, folder, str(count)], check=True)
        megabytes = sum(os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder)) / 1e6
        scripts = {}
        for kind in ("timed", "frames", "bare"):
            scripts[kind] = os.path.join(work, "bench-%s.js" % kind)
            write_test_script(scripts[kind], {"folder": folder, "bare": kind == "bare", "frames": kind == "frames"}, script)
        run_test_start(program, scripts["bare"], work, keep_shader_cache=True)  # fills the cache
        warm, cold, bares, backs, idles = [], [], [], [], []
        for _ in range(runs):
            warm.append(run_test_start(program, scripts["timed"], work, keep_shader_cache=True))
            cold.append(run_test_start(program, scripts["timed"], work))
            bares.append(run_test_start(program, scripts["bare"], work, keep_shader_cache=True)["bare"])
            back, idle = back_end_import(import_bench, folder)
            backs.append(back)
            idles.append(idle)
        # A start that asks for every frame paints more, and so takes CPU from the import's
        # threads: one more first run does it apart, for the longest waits between frames.
        gaps = run_test_start(program, scripts["frames"], work)["gaps"]
        print("Import of %d CT files of 512 x 512 (%.1f MB), %d starts each; %s" % (count, megabytes, runs, warm[0]["summary"]))
        row("import_bench's import, same files", backs)
        row("  the same after three idle seconds", idles)
        row("the import command alone, in the page", bares)
        for title, outs in (("shader cache kept", warm), ("no shader cache (first run)", cold)):
            print("from the drop on the library, %s:" % title)
            for name in outs[0]["stages"]:
                row("  " + name, [o["stages"][name] for o in outs if name in o["stages"]])
            print("  %-34s %8d" % ("progress changes seen", statistics.median(o["progressEvents"] for o in outs)))
            row("  a frame on the idle page, before", [o["idleFrame"] for o in outs])
            row("  list_studies asked again", [o["list"] for o in outs])
            painted = statistics.median(o["stages"]["thumbnail painted"] for o in outs)
            print("  ratio, drop to thumbnail painted / import_bench: %.2f (after idle: %.2f)"
                  % (painted / statistics.median(backs), painted / statistics.median(idles)))
        print("one more first run, asking for every frame: the longest waits between frames (from, ms): %s" % gaps)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
