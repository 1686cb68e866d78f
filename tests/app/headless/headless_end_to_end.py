#!/usr/bin/env python3
"""The program driven end to end through lumivane-headless, as a child process: an import
of a folder of pydicom's test files and of a small CT series, the study list, the tags of
one image, a thumbnail, a frame and a volume over the scheme, an export read back with
unzip and zipfile, and the removal of the study.

    headless_end_to_end.py LUMIVANE_HEADLESS MAKE_CT_FILES DUMP2DCM PYDICOM_TEST_FILES
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

from headless_harness import Harness

PYDICOM_FILES = ["CT_small.dcm", "MR_small.dcm", "MR_small_RLE.dcm", "JPEG2000.dcm",
                 "SC_rgb_rle.dcm", "rtplan.dcm"]
CT_SLICES = 4


def main():
    program, make_ct_files, dump2dcm, pydicom = sys.argv[1:5]
    work = tempfile.mkdtemp(prefix="lumivane-headless-")
    try:
        folder = os.path.join(work, "pydicom")
        os.mkdir(folder)
        for name in PYDICOM_FILES:
            shutil.copy(os.path.join(pydicom, name), folder)
        ct = os.path.join(work, "ct")
        subprocess.run([make_ct_files, dump2dcm, ct, str(CT_SLICES)], check=True)
        data_dir = os.path.join(work, "data")
        h = Harness(program, data_dir)

        summary = h.ok("import_paths", {"paths": [folder, ct]})
        assert summary["added"] >= CT_SLICES + 3, summary
        progress = [e["payload"] for e in h.events if e["name"] == "import-progress"]
        assert progress and progress[-1]["current"] == progress[-1]["total"], progress

        studies = h.ok("list_studies")
        series = [s for st in studies for s in st["series"]]
        ct_series = next(s for s in series if len(s["instances"]) == CT_SLICES)
        assert ct_series["volumeReason"] is None, ct_series["volumeReason"]
        ct_study = next(st for st in studies if ct_series in st["series"])
        image = ct_series["instances"][0]

        tags = h.ok("instance_tags", {"sopUid": image["sopUID"]})
        assert any(t["name"] == "Modality" and t["value"] == "CT" for t in tags), tags[:5]
        assert not h.call("instance_tags", {"sopUid": "1.2.3"})["ok"]

        thumb = h.get("lumivane://localhost/thumb?series=" + ct_series["id"])
        assert thumb["status"] == 200 and thumb["headers"]["Content-Type"] == "image/png", thumb
        png = thumb["bytes"]
        assert png[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", png[16:24]) == (192, 192)
        again = h.get("http://lumivane.localhost/thumb?series=" + ct_series["id"])
        assert again["bytes"] == png

        frame = h.get("/frame?uid=%s&frame=1" % image["sopUID"])
        assert frame["status"] == 200, frame
        assert frame["headers"]["Content-Type"] == "application/octet-stream"
        assert frame["bytes"][:4] == b"LVF1" and frame["bodyLength"] == 64 + 512 * 512 * 2
        # The body comes in base64 in many pieces; saved to a file, the same bytes.
        saved = os.path.join(work, "frame.bin")
        h.next_id += 1
        h.send({"id": h.next_id, "uri": "/frame?uid=%s&frame=1" % image["sopUID"], "saveTo": saved})
        assert h.wait_for("response", h.next_id)["savedTo"] == saved
        with open(saved, "rb") as f:
            assert f.read() == frame["bytes"]
        assert h.get("/frame?uid=%s&frame=2" % image["sopUID"])["status"] == 422

        volume = h.get("/volume?series=" + ct_series["id"])
        assert volume["status"] == 200, volume
        assert volume["bytes"][:4] == b"LVV1"
        assert volume["bodyLength"] == 160 + 2 * 512 * 512 * CT_SLICES

        target = os.path.join(work, "study.zip")
        h.send({"dialog": "save", "answer": target})
        assert h.ok("export_study", {"studyUid": ct_study["id"]}) is True
        subprocess.run(["unzip", "-tq", target], check=True, stdout=subprocess.DEVNULL)
        with zipfile.ZipFile(target) as z:
            names = [i.filename for i in z.infolist()]
            assert names == ["dicom/%05d.dcm" % (n + 1) for n in range(CT_SLICES)] + \
                ["RESEARCH-USE.txt"], names
            assert all(i.compress_type == zipfile.ZIP_STORED for i in z.infolist())
            assert z.testzip() is None
            assert len(z.read("RESEARCH-USE.txt")) == 286

        assert h.ok("remove_study", {"id": ct_study["id"]}) is None
        assert all(st["id"] != ct_study["id"] for st in h.ok("list_studies"))
        gone = h.get("/thumb?series=" + ct_series["id"])
        assert gone["status"] == 404 and gone["bytes"] == b"Unknown series.", gone

        code, stderr = h.finish()
        assert code == 0, (code, stderr)
        lines = stderr.splitlines()
        assert lines[:1] == [
            "lumivane 0.2.0: library in %s, examples in %s" %
            (data_dir, lines[0].split(", examples in ", 1)[-1])], stderr
        # A build without an update signing key says once that it does not update itself.
        assert len(lines) == 2 and lines[1].startswith(
            "updates off: This build has no update signing key, so it does not check for "
            "updates. Download new versions from "), stderr
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
