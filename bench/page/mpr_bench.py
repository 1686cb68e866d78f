#!/usr/bin/env python3
"""Opening MPR in the real program on a display of Xvfb's: from the key to the three
planes of a COUNT-slice 512 x 512 CT painted, stage by stage (the page's fetch of the
`/volume` body and its reading, the making of the Cornerstone volume, the first paint of
each plane), the peaks of the web process's and the program's resident memory, beside a
bare fetch of the same body split into the answer's arrival and the body's transfer, with
the pieces the page receives it in, and of the same body over the window's socket (the
way the page takes it). Each of RUNS starts of the program opens MPR once, on a fresh
page; after each, another start does the floor of that load at the same moment: the
body's exact form read over the socket into one buffer and uploaded as one 3D texture,
nothing else, with the web process's peak. The tables give the medians.

The web process's peak past the key is its highest resident memory from the key to the
planes painted, less its resident memory at the key; so for the floor, from its start to
the texture uploaded.

The key comes SETTLE seconds after the stack's first image (1.5 by default: the back end
still decodes slices for the stack's prefetch, and the volume's answer waits on them; 8
leaves every slice in the back end's frame cache). The CT's pixels are BITS-bit: 12 by
default, as a scanner stores them, which the page keeps as 16-bit integers; 16 gives values
past 16 bits after the rescale, which it keeps as floats.

    xvfb-run -a mpr_bench.py LUMIVANE BENCH_SCRIPT MAKE_CT_FILES DUMP2DCM [COUNT [RUNS [SETTLE [BITS]]]]
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from test_start import run_test_start, write_test_script


def row(name, starts, durations):
    start = "%8.1f" % statistics.median(starts) if starts else "        "
    print("%-40s %s ms %8.1f ms   (min %7.1f, max %7.1f)" % (
        name, start, statistics.median(durations), min(durations), max(durations)))


def main():
    program, script, make_ct, dump2dcm = sys.argv[1:5]
    count = int(sys.argv[5]) if len(sys.argv) > 5 else 300
    runs = int(sys.argv[6]) if len(sys.argv) > 6 else 5
    settle = float(sys.argv[7]) if len(sys.argv) > 7 else 1.5
    bits = sys.argv[8] if len(sys.argv) > 8 else "12"
    work = tempfile.mkdtemp(prefix="lumivane-mpr-bench-")
    try:
        folder = os.path.join(work, "ct")
        subprocess.run([make_ct, dump2dcm, folder, str(count), "512", "", bits], check=True)
        scripts = {}
        for mode in ("mpr", "floor"):
            scripts[mode] = os.path.join(work, mode + ".js")
            write_test_script(scripts[mode], {"folder": folder, "settleMs": settle * 1000, "mode": mode}, script)
        outs, floors = [], []
        for _ in range(runs):
            outs.append(run_test_start(program, scripts["mpr"], work, memory=True))
            floors.append(run_test_start(program, scripts["floor"], work, memory=True))
        print("MPR of %d CT slices of 512 x 512 (%s-bit), %d starts, the key %g s after the first image;"
              " from the key, and how long" % (outs[0]["slices"], bits, runs, settle))
        print("%-40s %11s %11s" % ("stage", "starts at", "takes"))
        names = sorted({name for out in outs for name in out["stages"]},
                       key=lambda n: (statistics.median(o["stages"][n]["from"] for o in outs if n in o["stages"]), n.startswith(" ")))
        for name in names:
            seen = [o["stages"][name] for o in outs if name in o["stages"]]
            times = statistics.median(s["times"] for s in seen)
            row(name if times == 1 else "%s (%gx)" % (name, times), [s["from"] for s in seen], [s["took"] for s in seen])
        for i, plane in enumerate(["axial", "coronal", "sagittal"]):
            row("%s plane painted" % plane, [], [o["planes"][i] for o in outs])
        row("key to three planes painted", [], [max(o["planes"]) for o in outs])
        print("texture: %s" % outs[0]["texture"])
        floor = [f["floor"] for f in floors]
        print("the floor: its exact form read over the window's socket into one buffer and uploaded"
              " as one 3D texture (%s), %d starts:" % (floor[0]["texture"], runs))
        row("  request to its status", [], [f["answer"] for f in floor])
        row("  body's transfer into the buffer", [], [f["body"] for f in floor])
        row("  texture upload", [], [f["upload"] for f in floor])
        row("  key to texture uploaded", [], [f["total"] for f in floor])
        print("  %-38s %8.2fx the floor" % ("key to three planes painted", statistics.median(max(o["planes"]) for o in outs)
                                            / statistics.median(f["total"] for f in floor)))
        memory = [o["_memory"] for o in outs]
        volume_mib = count * 512 * 512 * 2 / 2 ** 20
        marks = [m["marks_mib"] for m in memory]
        before = [m["mpr key"]["now"] for m in marks]
        peak = [m["mpr painted"]["peak"] for m in marks]
        median = statistics.median

        def memory_row(name, values, ratio=True):
            times = "   (%.2fx the volume)" % (median(values) / volume_mib) if ratio else " " * 22
            print("  %-38s %8.0f%s   (min %5.0f, max %5.0f)" % (name, median(values), times, min(values), max(values)))

        print("memory, MiB (medians; the volume's 16-bit voxels are %.0f MiB):" % volume_mib)
        memory_row("web process at the key", before, ratio=False)
        memory_row("web process peak to the planes painted", peak)
        memory_row("  of it past the key", [p - b for p, b in zip(peak, before)])
        floor_marks = [f["_memory"]["marks_mib"] for f in floors]
        floor_before = [m["floor key"]["now"] for m in floor_marks]
        floor_past = [m["floor uploaded"]["peak"] - b for m, b in zip(floor_marks, floor_before)]
        memory_row("the floor: web process at its key", floor_before, ratio=False)
        memory_row("  its peak past the key", floor_past)
        memory_row("web process peak, bare fetches too", [m["web_peak_mib"] for m in memory], ratio=False)
        memory_row("program's peak", [m["app_peak_mib"] for m in memory], ratio=False)
        bare = [b for o in outs for b in o["bare"]]
        megabytes = bare[0]["bytes"] / 1e6
        print("bare fetch of /volume (%.1f MB), %d fetches:" % (megabytes, len(bare)))
        row("  request to answer", [], [b["answer"] for b in bare])
        for key, name in (("body", "body's transfer, read whole"), ("pieces", "body's transfer, read in pieces")):
            row("  " + name, [], [b[key] for b in bare])
            print("  %-38s %8.0f MB/s" % ("its rate", megabytes / (statistics.median(b[key] for b in bare) / 1000)))
        print("  %-38s %8d pieces, the largest %d bytes" % (
            "the pieces read", statistics.median(b["count"] for b in bare), max(b["largest"] for b in bare)))
        for key, name in (("socket", "the same body"), ("exact", "its exact form, as the page takes it,")):
            sockets = [b[key] for b in bare if b.get(key)]
            if not sockets:
                continue
            megabytes = sockets[0]["bytes"] / 1e6
            print("%s over the window's socket (%.1f MB), %d reads:" % (name, megabytes, len(sockets)))
            row("  request to its status", [], [s["answer"] for s in sockets])
            row("  body's transfer", [], [s["pieces"] for s in sockets])
            print("  %-38s %8.0f MB/s, %d messages" % ("its rate", megabytes / (statistics.median(s["pieces"] for s in sockets) / 1000),
                                                       statistics.median(s["count"] for s in sockets)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
