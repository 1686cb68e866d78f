#!/usr/bin/env python3
"""Writers of one library folder wait for each other: two programs saving into it in a
loop have no save refused, and a save and an import made while another connection holds
the catalogue's write lock for 3 s both succeed once it lets go.

    headless_shared_library.py LUMIVANE_HEADLESS MAKE_CT_FILES DUMP2DCM
"""

import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

from headless_harness import Harness

SAVES = 300  # by each program
HELD_SECONDS = 3


def notes(tag, count):
    return [{"id": f"{tag}-{n}",
             "target": {"studyUID": "1.2.3", "seriesUID": "1.2.3.4", "instanceUID": "1.2.3.4.5",
                        "frame": 1},
             "text": f"{tag} {n}", "updatedAt": "2024-01-01T00:00:00Z"} for n in range(count)]


def save_in_a_loop(harness, tag, refused):
    # Each round replaces the notes (a read of the stored ones, then the writes) and the
    # navigation (a write alone), so both kinds of write meet the other program's.
    for n in range(SAVES):
        for part, value in (("notes", notes(tag, 10 * (1 + n % 5))), ("navigation", None)):
            reply = harness.call("workspace_put", {"part": part, "value": value})
            if not reply["ok"]:
                refused.append(reply["error"])


def two_programs(program, data_dir):
    first, second = Harness(program, data_dir), Harness(program, data_dir)
    refused = []
    loops = [threading.Thread(target=save_in_a_loop, args=(h, tag, refused))
             for h, tag in ((first, "a"), (second, "b"))]
    for loop in loops:
        loop.start()
    for loop in loops:
        loop.join()
    assert not refused, f"{len(refused)} of {4 * SAVES} saves refused, as: {refused[0]}"
    for h in (first, second):
        code, stderr = h.finish()
        assert code == 0, stderr


def under_a_held_lock(program, data_dir, ct):
    h = Harness(program, data_dir)
    h.ok("list_studies")
    other = sqlite3.connect(os.path.join(data_dir, "library.sqlite"), isolation_level=None)
    other.execute("BEGIN IMMEDIATE")  # the write lock, held until the commit
    h.send({"id": "save", "cmd": "workspace_put", "args": {"part": "notes", "value": notes("c", 2)}})
    h.send({"id": "import", "cmd": "import_paths", "args": {"paths": [ct]}})
    time.sleep(HELD_SECONDS)
    other.execute("COMMIT")
    other.close()
    saved = h.wait_for("reply", "save")
    assert saved["ok"], saved
    imported = h.wait_for("reply", "import")
    assert imported["ok"] and imported["value"]["added"] == 2, imported
    stored = h.ok("workspace_load")
    assert [note["id"] for note in stored["notes"]] == ["c-0", "c-1"], stored["notes"]
    assert len(h.ok("list_studies")) == 1
    code, stderr = h.finish()
    assert code == 0, stderr


def main():
    program, make_ct_files, dump2dcm = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="lumivane-shared-")
    try:
        two_programs(program, os.path.join(work, "two"))
        ct = os.path.join(work, "ct")
        subprocess.run([make_ct_files, dump2dcm, ct, "2", "64"], check=True)
        under_a_held_lock(program, os.path.join(work, "held"), ct)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
