#!/usr/bin/env python3
"""Writers of one library folder wait for each other: two programs saving into it in a
loop have no save refused, and a save and an import made while another connection holds
the catalogue's write lock for 3 s both succeed once it lets go. The program's end is its
own all the same: SIGTERM while a save waits for that lock ends the program within 2 s,
the save answered, and a second signal ends it at once.

    headless_shared_library.py LUMIVANE_HEADLESS MAKE_CT_FILES DUMP2DCM
"""

import os
import shutil
import signal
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


def signalled_under_a_held_lock(program, data_dir, second):
    """A save waits for another connection's write lock when SIGTERM comes: the end lets
    the wait go on for a second at most, answers the save and exits within 2 s; a second
    SIGTERM 0.2 s after the first ends the program at once, before that second is out."""
    h = Harness(program, data_dir)
    h.ok("list_studies")
    other = sqlite3.connect(os.path.join(data_dir, "library.sqlite"), isolation_level=None)
    other.execute("BEGIN IMMEDIATE")
    try:
        h.send({"id": "save", "cmd": "workspace_put", "args": {"part": "navigation", "value": None}})
        time.sleep(0.3)  # the save waits for the lock by now
        signalled = time.monotonic()
        h.child.send_signal(signal.SIGTERM)
        if second:
            time.sleep(0.2)
            h.child.send_signal(signal.SIGTERM)
        code = h.child.wait(timeout=30)
        took = time.monotonic() - signalled
    finally:
        other.execute("COMMIT")
        other.close()
    if second:
        assert code == -signal.SIGTERM and took < 0.9, (code, took)
    else:
        assert code == 128 + signal.SIGTERM and took < 2, (code, took)
        saved = h.wait_for("reply", "save")
        assert not saved["ok"] and "locked" in saved["error"], saved


def main():
    program, make_ct_files, dump2dcm = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="lumivane-shared-")
    try:
        two_programs(program, os.path.join(work, "two"))
        ct = os.path.join(work, "ct")
        subprocess.run([make_ct_files, dump2dcm, ct, "2", "64"], check=True)
        under_a_held_lock(program, os.path.join(work, "held"), ct)
        for second in (False, True):
            signalled_under_a_held_lock(program, os.path.join(work, f"signalled-{second}"), second)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
