#!/usr/bin/env python3
"""The local model commands of the program driven through lumivane-headless, over the
built-in catalogue and an empty models folder: the status checked against this
computer's memory and the catalogue's own figures, a download job that ends at once
because the catalogue does not record its files yet, the refusals, a verification,
and an import of a folder whose files have a catalogue size but not its content.

    headless_local_models.py LUMIVANE_HEADLESS BUILTIN_CATALOG_CPP
"""

import json
import math
import os
import re
import shutil
import sys
import tempfile

from headless_harness import Harness

PLATFORM = "linux-x86_64"
HEADROOM = 4_000_000_000  # total memory must be a pack's need plus this for it to fit
CHUNK = 1 << 20
JOB_KEYS = ["phase", "done", "total", "bytesPerSec", "detail", "error", "elapsedSecs"]


def read_catalogue(source):
    text = open(source, encoding="utf-8").read()
    return json.loads(text[text.index('R"catalog(') + 10:text.index(')catalog"')])


def memory_total():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no MemTotal")


class Catalogue:
    def __init__(self, data):
        self.packs = data["packs"]
        self.parts = {p["id"]: p for p in data["parts"]}

    def part_files(self, part_id):
        files = self.parts[part_id]["files"]
        return files[PLATFORM] if PLATFORM in files else files.get("any")

    def supported(self, pack):
        return all(p in self.parts and self.part_files(p) is not None for p in pack["parts"])

    def downloadable(self, pack):
        """Supported here, and each file's address, size and checksum recorded: a pack
        this version cannot fetch is recommended to no computer."""
        return self.supported(pack) and all(f["url"] and f["bytes"] and f["sha256"] for f in self.pack_files(pack))

    def pack_files(self, pack):
        seen, out = set(), []
        for p in pack["parts"]:
            for f in self.part_files(p) or []:
                if f["name"] not in seen:
                    seen.add(f["name"])
                    out.append(f)
        return out

    def recommended(self, kind, memory):
        best = None
        for pack in self.packs:
            if pack["kind"] == kind and self.downloadable(pack) and \
                    pack["ramBytes"] + HEADROOM <= memory and \
                    (best is None or pack.get("rank", 0) >= best.get("rank", 0)):
                best = pack
        return best and best["id"]

    def smallest_file(self):
        """The size of the smallest file for this platform, and whether a file of that
        size has its checksum recorded (only such a file can be recognised)."""
        files = [f for p in self.parts for f in self.part_files(p) or [] if f["bytes"]]
        size = min(f["bytes"] for f in files)
        return size, any(f["bytes"] == size and f["sha256"] for f in files)


def rejection(h, cmd, args):
    reply = h.call(cmd, args)
    assert not reply["ok"], (cmd, reply)
    return reply["error"]


def check_status(status, catalogue, models):
    assert list(status) == ["hardware", "packs", "usedBytes", "modelsDir", "hosts", "refused",
                            "localOnly"], list(status)
    hardware = status["hardware"]
    memory = hardware["memoryBytes"]
    assert memory == memory_total(), hardware
    assert hardware["platform"] == PLATFORM, hardware
    summary = hardware["summary"].split(" \u00b7 ")
    assert len(summary) == 4 and summary[1].endswith(" cores") and \
        summary[2].endswith(" memory") and summary[3].endswith(" free"), hardware
    assert status["usedBytes"] == 0 and status["modelsDir"] == models, status
    assert status["hosts"] == sorted(status["hosts"]) and len(status["hosts"]) == 5, status

    rows = status["packs"]
    wanted = {kind: catalogue.recommended(kind, memory) for kind in ("assistant", "segmentation")}
    order = sorted(catalogue.packs, key=lambda p: (p["kind"] != "assistant",
                                                   p["id"] != wanted[p["kind"]], p["id"]))
    assert [r["id"] for r in rows] == [p["id"] for p in order], rows
    for row, pack in zip(rows, order):
        files = catalogue.pack_files(pack)
        assert row["fits"] == (memory >= pack["ramBytes"] + HEADROOM), (row, memory)
        assert row["recommended"] == (pack["id"] == wanted[pack["kind"]]), (row, memory)
        assert row["supported"] == catalogue.supported(pack), row
        assert row["downloadBytes"] == sum(f["bytes"] or 0 for f in files), row
        assert row["remainingBytes"] == row["downloadBytes"], row
        assert (row["state"], row["partialBytes"], row["inUse"], row["job"]) == \
            ("missing", 0, False, None), row
    return {r["id"]: r for r in rows}


def unrecorded_pack(catalogue):
    """A supported assistant pack with a file whose address or checksum is not recorded
    yet, and the text its download ends with; none once the catalogue is complete."""
    for pack in catalogue.packs:
        if pack["kind"] != "assistant" or not catalogue.supported(pack):
            continue
        for f in catalogue.pack_files(pack):
            if f["url"] is None or f["sha256"] is None:
                return pack, ("%s cannot be downloaded by this version: the catalogue does not "
                              "yet record the address and checksum of %s." % (pack["name"], f["name"]))
    return None, None


def check_download_jobs(h, catalogue, rows):
    pack, text = unrecorded_pack(catalogue)
    if pack is None:
        print("every file of the catalogue is recorded: no download job without the network")
        return None
    pid = pack["id"]
    ended = lambda p: p["packId"] == pid and p["job"]["phase"] in ("done", "failed", "cancelled")
    jobs = []
    for _ in range(2):  # a job that has ended is replaced by the next download
        assert h.ok("local_model_download", {"packId": pid}) is None
        job = h.wait_for_event("local-models-progress", ended)["job"]
        h.wait_for_event("ai-setup-changed")
        assert list(job) == JOB_KEYS, job
        assert (job["phase"], job["done"], job["total"], job["bytesPerSec"], job["detail"],
                job["error"]) == ("failed", 0, rows[pid]["downloadBytes"], 0, "", text), job
        jobs.append(job)
    # Nothing else was sent for the pack: the command itself sends no event.
    sent = [e for e in h.events if e["name"] == "local-models-progress" and
            e["payload"]["packId"] == pid]
    assert len(sent) == 2, sent

    row = next(r for r in h.ok("local_models_get")["packs"] if r["id"] == pid)
    assert row["job"]["phase"] == "failed" and row["job"]["error"] == text, row
    assert row["job"]["elapsedSecs"] >= jobs[-1]["elapsedSecs"], row
    assert rejection(h, "local_model_use", {"packId": pid}) == "Download this model first."
    deleted = h.ok("local_model_delete", {"packId": pid})
    h.wait_for_event("ai-setup-changed")
    assert next(r for r in deleted["packs"] if r["id"] == pid)["job"] is None, deleted
    # The line each job's end writes.
    return "^" + re.escape("local model %s: failed after " % pid) + r"\d+" + \
        re.escape(" s: " + text) + "$"


def check_refusals_and_verify(h, catalogue):
    for cmd in ("local_model_download", "local_model_use", "local_model_delete",
                "local_model_verify"):
        assert rejection(h, cmd, {"packId": "no-such-pack"}) == "Unknown model.", cmd
    assert h.ok("local_model_cancel", {"packId": "no-such-pack"}) is None
    pid = catalogue.packs[0]["id"]
    assert h.ok("local_model_verify", {"packId": pid}) == []
    h.wait_for_event("ai-setup-changed")
    job = h.wait_for_event("local-models-progress", lambda p: p["packId"] == pid)["job"]
    assert job == {"phase": "done", "done": 0, "total": 0, "bytesPerSec": 0,
                   "detail": "Every file matches its SHA-256 checksum.", "error": None,
                   "elapsedSecs": 0}, job


def check_import(h, catalogue, work, models):
    size, recorded = catalogue.smallest_file()
    chosen = os.path.join(work, "copied")
    deep = os.path.join(chosen, "a", "b")
    os.makedirs(deep)
    with open(os.path.join(deep, "same-size.bin"), "wb") as f:
        f.write(b"\x5a" * size)  # a catalogue file's size, not its content
    with open(os.path.join(chosen, "one-more.bin"), "wb") as f:
        f.write(b"\x5a" * (size + 1))  # no catalogue file has this size: not read
    before = len([e for e in h.events if e["name"] == "local-models-import"])
    h.send({"dialog": "open", "answer": [chosen]})
    assert h.ok("local_model_import", {"folder": True}) == []
    h.wait_for_event("ai-setup-changed")
    progress = [e["payload"] for e in h.events if e["name"] == "local-models-import"][before:]
    # A file is read, one event a chunk, only when a recorded file has its size.
    assert progress == [{"done": min((n + 1) * CHUNK, size), "total": size}
                        for n in range(math.ceil(size / CHUNK)) if recorded], progress[-3:]
    assert os.listdir(os.path.join(models, "import")) == []
    assert not os.path.exists(os.path.join(models, "files"))


def main():
    program, catalogue_source = sys.argv[1:3]
    catalogue = Catalogue(read_catalogue(catalogue_source))
    work = tempfile.mkdtemp(prefix="lumivane-local-models-")
    try:
        models = os.path.join(work, "models")
        h = Harness(program, os.path.join(work, "data"), LUMIVANE_MODELS_DIR=models)
        rows = check_status(h.ok("local_models_get"), catalogue, models)
        ended_line = check_download_jobs(h, catalogue, rows)
        check_refusals_and_verify(h, catalogue)
        check_import(h, catalogue, work, models)
        code, stderr = h.finish()
        assert code == 0, (code, stderr)
        if ended_line:
            assert len(re.findall(ended_line, stderr, re.M)) == 2, stderr
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
