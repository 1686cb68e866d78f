#!/usr/bin/env python3
"""The page in the real program, on a display of Xvfb's: starts of the program on one data
directory (and two fresh ones for a restore and a shared workspace), each a test start
whose script (page/driver.js with every feature's page/acts/*.js) plays one act as a user
would: the library (the research-use notice, a drop of pydicom's files and a CT phantom
series, the progress, the summary with its issue, the thumbnails), the viewer (the stack
against the back end's frame values: opening window, CT preset, wheel, key, slider,
window by dragging; the tag inspector), two viewports and MPR (and the reason of a series
that forms no volume), the three planes (each picture whole in its canvas after every
change of the layout; the patient's directions at the edges, flipped and turned; the
axial plane's numbers those of the acquired images), the settings (a choice, a secret
never shown), the image saved as a PNG (decoded here against what the viewport showed),
the report panel, the viewer with its panels open in a 1440x900 and a 1280x800 window,
the workspace files (a backup, an encrypted share of one study chosen by None and its
box, with its key shown once, the backup restored into an empty library, the share
opened in another with a key cut short and then whole), the care of the library (an
import cancelled, an export, a removal refused then done, asked in the page's own
dialog), and the page's one message area (failures of two actions stacked, a failure
again shown once, an action's old failure gone when it runs again, a message closed,
information gone by itself); then reading as a new user does, on a CT of 120 images and
an MR in a library of their own (a probe's value against the back end's; the viewer
shown again after the library; a window preset from its list; a series opened over
another; an ellipse's statistics; one of the three planes given the whole viewer), and by
real input (x_input.py: the pointer and the keys on the display, as a hand gives them):
the image slider, the keyboard after a list and the chat are used, MPR opened where the
stack was with its reference lines, compare's linked scrolling and a session of MPR and the
3D view opened and closed five times (the web process's memory after each within 20 % of
its level after the first, cine's rate kept); and, in real dialogs, a folder typed into
"Import files…" and the backup's save dialog.

    xvfb-run -a page_end_to_end.py LUMIVANE PAGE PYDICOM_TEST_FILES PHANTOM_MAKER

PAGE is the folder of the acts' driver and of each feature's acts and their checks.
LUMIVANE_KEEP_SCREENSHOTS=FOLDER keeps the picture of each act there (ACT.png, and
ACT-NAME.png for the pictures an act takes on the way). What the page copies (the report,
the share key) is read back from the display's clipboard with xclip.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "page"))
import x_input  # noqa: E402
from acts import library, reports, settings, viewer, viewer_input  # noqa: E402
from acts import work as work_acts  # noqa: E402

PYDICOM_FILES = ["CT_small.dcm", "MR_small.dcm", "JPEG2000.dcm", "SC_rgb_rle.dcm", "rtplan.dcm"]
PHANTOM_SLICES = 24
PHASED_SLICES, PHASES = 8, 3
TYPED_SLICES = 12  # a folder typed into the files dialog
CANCELLED_SLICES = 2000  # the most one import takes; its progress panel comes long before its end
LOG_PREFIX = "lumivane-test: "
CLIPBOARD_REQUEST = LOG_PREFIX + "read the clipboard"
# The page asks for real input (x_input.py's steps, in JSON) after this.
INPUT_REQUEST = LOG_PREFIX + "input "


def page_script(page, act, folders, given=None):
    """The test start's script: the act, its folders and what else it is given, the driver,
    every feature's acts (PAGE/acts/*.js) and the call that plays the act, in the top frame
    only."""
    parts = ["const LUMIVANE_TEST = %s;" % json.dumps({"act": act, "folders": folders, "given": given}), '"use strict";',
             "(() => {", "if (window !== window.top) return;"]
    names = ["driver.js"] + ["acts/" + name for name in sorted(os.listdir(os.path.join(page, "acts"))) if name.endswith(".js")]
    for name in names:
        with open(os.path.join(page, name)) as f:
            parts.append(f.read())
    parts += ["play(LUMIVANE_TEST.act);", "})();", ""]
    return "\n".join(parts)


def run_act(program, page, work, act, folders, data="data", env_extra=None, on_log=None, timeout=300,
            on_stderr=None, given=None):
    """Plays `act` in a test start of the program on data folder `data`; `env_extra` adds
    to its environment, `on_log` is given each line the act logs (report({log})) and
    `on_stderr` every line of the program's standard error."""
    test_script = os.path.join(work, act + ".js")
    with open(test_script, "w") as f:
        f.write(page_script(page, act, folders, given))
    shot = os.path.join(work, act + ".png")
    env = dict(os.environ, LUMIVANE_DATA_DIR=os.path.join(work, data), LUMIVANE_SECRETS="file",
               XDG_DATA_HOME=os.path.join(work, "xdg-data"),
               XDG_CACHE_HOME=os.path.join(work, "xdg-cache"))
    env.pop("LUMIVANE_SCRIPT", None)
    env.update(env_extra or {})
    child = subprocess.Popen([program, "--test-script", test_script, "--test-screenshot", shot],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True,
                             start_new_session=True)
    # The page asks for the clipboard on its standard error, while the program holds it.
    clipboard, streams = [], {}

    def drain(name, stream):
        lines = []
        for line in stream:
            lines.append(line)
            if name == "stderr" and line.rstrip("\n") == CLIPBOARD_REQUEST:
                clipboard.append(read_clipboard())
            elif name == "stderr" and line.startswith(INPUT_REQUEST):
                real_input().play(json.loads(line[len(INPUT_REQUEST):]))
            elif name == "stderr" and on_log and line.startswith(LOG_PREFIX):
                on_log(line[len(LOG_PREFIX):].rstrip("\n"))
            elif name == "stderr" and on_stderr:
                on_stderr(line.rstrip("\n"))
        streams[name] = "".join(lines)

    readers = [threading.Thread(target=drain, args=(name, getattr(child, name))) for name in ("stdout", "stderr")]
    for reader in readers:
        reader.start()
    try:
        child.wait(timeout=timeout)
        finished = True
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, 9)
        child.wait()
        finished = False
    for reader in readers:
        reader.join()
    stdout, stderr = streams["stdout"], streams["stderr"]
    if not finished:
        raise AssertionError("act %s did not finish:\n%s%s" % (act, stdout, stderr))
    assert child.returncode == 0, (act, child.returncode, stdout, stderr)
    lines = [l for l in stdout.splitlines() if l.startswith("lumivane-test: ")]
    assert len(lines) == 1, (act, stdout, stderr)
    out = json.loads(lines[0][len("lumivane-test: "):])
    assert "error" not in out, (act, out, stderr)
    keep = os.environ.get("LUMIVANE_KEEP_SCREENSHOTS")
    if keep:
        os.makedirs(keep, exist_ok=True)
        for name in os.listdir(work):
            if name == act + ".png" or (name.startswith(act + "-") and name.endswith(".png")):
                shutil.copy(os.path.join(work, name), os.path.join(keep, name))
    # The pictures the act took on the way, by name, for the checks that read them.
    out["_shots"] = {name[len(act) + 1:-len(".png")]: os.path.join(work, name) for name in os.listdir(work)
                     if name.startswith(act + "-") and name.endswith(".png")}
    out["_stderr"] = stderr
    out["_clipboard"] = clipboard
    return out


_display = []


def real_input():
    """The display's real input, opened once."""
    if not _display:
        _display.append(x_input.Display())
    return _display[0]


def read_clipboard():
    """The clipboard's text and HTML as another program on the display reads them."""
    xclip = shutil.which("xclip")
    assert xclip, "xclip reads the clipboard back (scripts/debian-packages.txt)"
    forms = {}
    for name, target in (("text", "UTF8_STRING"), ("html", "text/html")):
        read = subprocess.run([xclip, "-o", "-selection", "clipboard", "-t", target], capture_output=True, timeout=60)
        forms[name] = read.stdout.decode() if read.returncode == 0 else None
    return forms


def reading(program, page, work, pydicom, maker):
    """A CT of 120 images and pydicom's MR, read in a library of their own, and a thicker
    series of the CT for compare."""
    ct, mr = os.path.join(work, "reading-ct"), os.path.join(work, "reading-mr")
    thick = os.path.join(work, "reading-thick")
    subprocess.run([sys.executable, maker, pydicom, ct, str(viewer.READING_SLICES)], check=True)
    os.mkdir(mr)
    shutil.copy(os.path.join(pydicom, "MR_small.dcm"), mr)
    viewer_input.make_thick_series(ct, thick)
    seen = {}
    for act, check in viewer.READING + viewer_input.READING:
        seen[act] = run_act(program, page, work, act, [ct, mr, thick], data="reading", on_log=viewer_input.on_log)
        check(seen[act], seen)


def main():
    program, page, pydicom, maker = sys.argv[1:5]
    work = tempfile.mkdtemp(prefix="lumivane-page-")
    try:
        files, phantom = os.path.join(work, "pydicom"), os.path.join(work, "phantom")
        phased, big = os.path.join(work, "phased"), os.path.join(work, "big")
        os.mkdir(files)
        for name in PYDICOM_FILES:
            shutil.copy(os.path.join(pydicom, name), files)
        subprocess.run([sys.executable, maker, pydicom, phantom, str(PHANTOM_SLICES)], check=True)
        subprocess.run([sys.executable, maker, pydicom, phased, str(PHASED_SLICES), str(PHASES)],
                       check=True)
        subprocess.run([sys.executable, maker, pydicom, big, str(CANCELLED_SLICES)], check=True)

        out = run_act(program, page, work, "library", [files, phantom, phased])
        library.check_library(out, 4 + PHANTOM_SLICES + PHASED_SLICES * PHASES, PHANTOM_SLICES)
        viewer.check_viewer(run_act(program, page, work, "viewer", []), PHANTOM_SLICES)
        viewer.check_views(run_act(program, page, work, "views", []), PHASED_SLICES, PHASES)
        viewer.check_planes(run_act(program, page, work, "planes", []))
        viewer.check_prefetch_stops(run_act(program, page, work, "prefetchStops", [phantom], data="prefetch"),
                                    PHANTOM_SLICES)
        settings.check_settings(run_act(program, page, work, "settings", []))
        png = os.path.join(work, "view.png")
        viewer.check_export_image(run_act(program, page, work, "exportImage", [png]), png)
        out = run_act(program, page, work, "reportPanel", [])
        reports.check_report_panel(out)
        reports.check_report_again(run_act(program, page, work, "reportAgain", []), out)
        viewer.check_panels_at_sizes(run_act(program, page, work, "panelsAtSizes", viewer.PANEL_SIZES))

        backup, shared = os.path.join(work, "backup.lumivane.zip"), os.path.join(work, "shared.lumivane.enc")
        files = run_act(program, page, work, "files", [backup, shared])
        work_acts.check_files(files, backup, shared)
        not_archive = os.path.join(work, "notes.txt")
        with open(not_archive, "w") as f:
            f.write("not a workspace\n")
        out = run_act(program, page, work, "restoreBackup", [not_archive, backup], data="data-restored")
        work_acts.check_restore_backup(out, files)
        out = run_act(program, page, work, "openShared", [shared, files["key"]], data="data-shared")
        work_acts.check_open_shared(out, files)

        exported = os.path.join(work, "export.zip")
        library.check_manage(run_act(program, page, work, "manage", [big, exported]), exported)
        out = run_act(program, page, work, "messages",
                      [not_archive, os.path.join(work, "pydicom", "CT_small.dcm"), os.path.join(work, "export-again.zip")])
        library.check_messages(out)

        reading(program, page, work, pydicom, maker)

        typed = os.path.join(work, "ct-typed")
        subprocess.run([sys.executable, maker, pydicom, typed, str(TYPED_SLICES)], check=True)
        library.check_typed_folder(run_act(program, page, work, "importTypedFolder", [typed], data="typed"), TYPED_SLICES)

        dx = os.path.join(work, "dx")
        viewer.make_dx(pydicom, dx)
        viewer.check_dx_letters(run_act(program, page, work, "dxLetters", [dx], data="dx"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
