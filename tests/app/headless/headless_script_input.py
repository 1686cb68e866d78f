#!/usr/bin/env python3
"""The headless program's reading of its script, at its edges: ids as they were written and
on every answer to their line, a byte-order mark, a line of 1 GiB read in seconds at a
bounded peak and refused by its size, standard descriptors closed at the start, and a
script piped in at once read no further ahead than the answers allow.

    headless_script_input.py LUMIVANE_HEADLESS
"""

import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

LINE_LIMIT = 67108864  # the longest line the program reads
LONG_LINE = 1 << 30
# What reading the long line may add to the program's peak: the longest line's bytes a
# few times over (a string's growth, a sanitizer's quarantine), never the line's.
PEAK_GROWTH_LIMIT = 4 * LINE_LIMIT
# What the program takes of a script while its commands wait: a pipe and one read of
# 64 KiB each and the commands it reads ahead, some 40 bytes each.
READ_AHEAD_LIMIT = 1 << 20


def start(program, data_dir, shell_redirect=""):
    env = dict(os.environ, LUMIVANE_DATA_DIR=data_dir, LUMIVANE_SECRETS="file")
    return subprocess.Popen(["sh", "-c", f'exec "$0" {shell_redirect}', program],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env)


def answers(child, script):
    out, err = child.communicate(script, timeout=120)
    assert child.returncode == 0, err
    return out.decode().splitlines()


def ids_and_refusals(program, data_dir):
    bom = b"\xef\xbb\xbf"
    script = bom + b"\n".join([
        b'{"id":1,"cmd":"list_studies"}',
        b'{"id":123456789012345678901234567890,"cmd":"list_studies"}',
        b'{"id":9007199254740993,"uri":"/nothing"}',
        b'{"id":1.50,"sync":true}',
        b'{"id":-0,"id":[1, {"a" :2}],"cmd":"list_studies"}',
        b'{"id":7}',
        b'{"id":8,"cmd":5}',
        b'{"id":9,"cmd":"list_studies","bytes":"*"}',
        b'{"id":10,"uri":"ftp://x"}',
        b'{"id":11,"dialog":"open","answer":[1]}',
        bom + b'{"id":12,"cmd":"list_studies"}',
    ]) + b"\n"
    lines = answers(start(program, data_dir), script)
    by_id, without_id = {}, []
    for raw in lines:
        line = json.loads(raw)
        if "id" not in line:
            without_id.append(line)
            continue
        # The id's text as the answer writes it: up to the next member, or the end.
        after = raw[raw.index('"id":') + 5:]
        by_id[after.split(',"')[0] if ',"' in after else after[:-1]] = line
    assert by_id["1"]["type"] == "reply" and by_id["1"]["ok"], by_id["1"]
    assert by_id["123456789012345678901234567890"]["type"] == "reply"
    assert by_id["9007199254740993"]["type"] == "response"
    assert by_id["1.50"]["type"] == "synced"
    assert by_id['[1, {"a" :2}]']["type"] == "reply"
    for written in ("7", "8", "9", "10", "11"):
        assert by_id[written]["type"] == "error", by_id[written]
    # Only the first line's mark is left out: the last line's is not JSON.
    assert [l["message"][:20] for l in without_id] == ["The line is not JSON"], without_id
    assert len(by_id) == 10, by_id


def peak_memory(child):
    with open(f"/proc/{child.pid}/status") as status:
        return next(int(l.split()[1]) << 10 for l in status if l.startswith("VmHWM:"))


def long_line(program, data_dir):
    child = start(program, data_dir)
    child.stdin.write(b'{"id":1,"cmd":"list_studies"}\n')
    child.stdin.flush()
    lines = [json.loads(child.stdout.readline())]
    before = peak_memory(child)
    piece = b"a" * (1 << 20)

    def write():
        for _ in range(LONG_LINE // len(piece)):
            child.stdin.write(piece)
        child.stdin.write(b'\n{"id":2,"sync":true}\n')
        child.stdin.flush()

    began = time.monotonic()
    writer = threading.Thread(target=write)
    writer.start()
    lines += [json.loads(child.stdout.readline()) for _ in range(2)]
    took = time.monotonic() - began
    writer.join()
    growth = peak_memory(child) - before
    child.stdin.close()
    assert child.wait(timeout=60) == 0, child.stderr.read()
    assert [l["type"] for l in lines] == ["reply", "error", "synced"], lines
    assert str(LINE_LIMIT) in lines[1]["message"], lines[1]
    assert took < 60, f"1 GiB read in {took:.1f} s"
    assert growth < PEAK_GROWTH_LIMIT, f"peak grown by {growth >> 20} MiB"
    print(f"1 GiB line refused after {took:.1f} s, peak grown by {growth >> 20} MiB")


def closed_descriptors(program, data_dir):
    # Closed input is an empty script: the program ends at once.
    child = start(program, data_dir, "0<&-")
    assert answers(child, b"") == []
    # Closed error drops the log; the answers are given.
    child = start(program, data_dir, "2>&-")
    lines = answers(child, b'{"id":1,"cmd":"list_studies"}\n')
    assert [json.loads(l)["id"] for l in lines] == [1], lines
    # With output closed no answer could be given: the program says so and does not start.
    child = start(program, data_dir, "1>&-")
    _, err = child.communicate(b'{"id":1,"cmd":"list_studies"}\n', timeout=60)
    assert child.returncode == 1, child.returncode
    assert err.decode() == ("Lumivane could not start: standard output is closed, so no answer "
                            "could be written.\n"), err


def read_ahead(program, data_dir):
    """200,000 commands offered at once while the first one waits on another connection's
    write lock: the program takes only so many, then every one it took is answered."""
    child = start(program, data_dir)
    child.stdin.write(b'{"id":0,"cmd":"list_studies"}\n')
    child.stdin.flush()
    assert json.loads(child.stdout.readline())["id"] == 0
    other = sqlite3.connect(os.path.join(data_dir, "library.sqlite"), isolation_level=None)
    other.execute("BEGIN IMMEDIATE")
    script = b'{"id":"held","cmd":"workspace_put","args":{"part":"navigation","value":null}}\n'
    script += b"".join(b'{"id":%d,"cmd":"list_studies"}\n' % n for n in range(1, 200001))
    replies = []
    reader = threading.Thread(target=lambda: replies.extend(child.stdout))
    reader.start()
    fd = child.stdin.fileno()
    os.set_blocking(fd, False)
    taken, last_progress = 0, time.monotonic()
    while taken < len(script) and time.monotonic() - last_progress < 0.5:
        try:
            taken += os.write(fd, script[taken:])
            last_progress = time.monotonic()
        except BlockingIOError:
            time.sleep(0.01)
    other.execute("COMMIT")
    other.close()
    os.set_blocking(fd, True)
    end = script.index(b"\n", taken - 1) + 1 if taken else 0
    child.stdin.write(script[taken:end])
    child.stdin.close()
    assert child.wait(timeout=60) == 0, child.stderr.read()
    reader.join()
    assert taken < READ_AHEAD_LIMIT, f"{taken} bytes of {len(script)} read ahead"
    answered = [json.loads(r) for r in replies]
    assert all(a["type"] == "reply" and a["ok"] for a in answered), answered[:3]
    assert len(answered) == script[:end].count(b"\n"), (len(answered), end)
    print(f"{taken} bytes of {len(script)} read while the first command waited")


def main():
    program = sys.argv[1]
    work = tempfile.mkdtemp(prefix="lumivane-script-")
    try:
        for test in (ids_and_refusals, long_line, closed_descriptors, read_ahead):
            test(program, os.path.join(work, test.__name__))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
