#!/usr/bin/env python3
"""The program with its window, end to end, on a display of Xvfb's: a fresh data
directory, a test start whose script (window_end_to_end.js) drives the app's page, and
the checks of what it reports, of the picture of the window it leaves, and of the end of
the program when its window closes.

    xvfb-run -a window_end_to_end.py LUMIVANE TEST_SCRIPT PYDICOM_TEST_FILES LUMIVANE_HEADLESS

LUMIVANE_HEADLESS reads back what the window saved.
"""

import ctypes
import ctypes.util
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import zlib

# Four images of four studies (CT, MR, JPEG 2000, RGB), and a plan without pixels that the
# import refuses.
PYDICOM_FILES = ["CT_small.dcm", "MR_small.dcm", "JPEG2000.dcm", "SC_rgb_rle.dcm", "rtplan.dcm"]
PNG_MAGIC = list(b"\x89PNG\r\n\x1a\n")
PAGE_ORIGIN = "lumivane-app://localhost"
# Keys given by the environment, which the program keeps from every process it starts.
SECRETS = {name: "secret-" + name.lower() + "-0123456789abcdef0123456789abcdef"
           for name in ("OPENAI_API_KEY", "ANTHROPIC_API_KEY", "HALVORIX_API_KEY", "MCP_TOKEN")}


def read_png_rgb(path):
    """The pixels of an 8-bit, non-interlaced PNG as (width, height, rows of RGB tuples)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == bytes(PNG_MAGIC), "not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and interlace == 0 and colour in (2, 6), header
    channels = 3 if colour == 2 else 4
    raw, stride, rows, prev = zlib.decompress(idat), width * channels, [], None
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        prev = prev or bytearray(stride)
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b, c = prev[i], (prev[i - channels] if i >= channels else 0)
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        prev = line
    return width, height, rows


def session_processes(session):
    out = subprocess.run(["ps", "-eo", "pid=,sid=,args="], capture_output=True, text=True).stdout
    return [line.strip() for line in out.splitlines() if line.split()[1] == str(session)]


def wait_for_session_end(session, seconds=10):
    """The processes of `session` that are still there after `seconds` (WebKit's own
    processes end a moment after the program, once they see it gone)."""
    for _ in range(seconds * 10):
        left = session_processes(session)
        if not left:
            return []
        time.sleep(0.1)
    return left


def write_test_script(path, script, value):
    """`script` at `path`, with the value `LUMIVANE_TEST` it reads in front of it."""
    with open(path, "w") as f:
        f.write("const LUMIVANE_TEST = %s;\n" % json.dumps(value))
        with open(script) as body:
            f.write(body.read())


def start_test(program, script, work, env, name, value):
    """The program in a test start whose script reads `value`, its picture kept as
    `name`.png."""
    test_script = os.path.join(work, name + ".js")
    write_test_script(test_script, script, value)
    return subprocess.Popen([program, "--test-script", test_script, "--test-screenshot",
                             os.path.join(work, name + ".png")],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                            text=True, start_new_session=True)


def secrets_in_environ(pid):
    """The names of SECRETS in the environment the process started with."""
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            entries = f.read().split(b"\0")
    except (FileNotFoundError, ProcessLookupError):
        return set()
    return {e.split(b"=", 1)[0].decode() for e in entries} & set(SECRETS)


def web_process_crash(program, script, work, env):
    """A test start whose page's web process is killed: the program ends with the reason.
    Given the SECRETS in its environment, it passes none of them to WebKit's processes."""
    env = dict(env, **SECRETS)
    test_script = os.path.join(work, "wait.js")
    write_test_script(test_script, script, {"wait": True})
    child = subprocess.Popen([program, "--test-script", test_script, "--test-screenshot",
                              os.path.join(work, "wait.png")],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                             text=True, start_new_session=True)
    try:
        seen = []
        for line in child.stderr:
            seen.append(line)
            if line.strip() == "lumivane-test: waiting":
                break
        processes = session_processes(child.pid)
        pages = [int(p.split()[0]) for p in processes if "WebKitWebProcess" in p]
        assert pages, ("no web process", seen, processes)
        started = [int(p.split()[0]) for p in processes if int(p.split()[0]) != child.pid]
        # The program was given them (its own start-up environment still shows them).
        assert secrets_in_environ(child.pid) == set(SECRETS), processes
        leaked = {pid: secrets_in_environ(pid) for pid in started}
        assert not any(leaked.values()), (leaked, processes)
        for pid in pages:
            os.kill(pid, 9)
        stdout, stderr = child.communicate(timeout=60)
    except BaseException:
        os.killpg(child.pid, 9)
        child.communicate()
        raise
    assert child.returncode == 1, (child.returncode, stdout, stderr)
    assert "lumivane-test: the page's web process crashed\n" in stderr, stderr


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class McpCall:
    """One MCP tools/call of `tool` on a thread of its own; `answer` is the text of its
    result and `at` the time it came."""

    def __init__(self, port, token, tool):
        self.answer, self.at = None, None
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                           "params": {"name": tool, "arguments": {}}}).encode()
        self.request = urllib.request.Request(
            "http://127.0.0.1:%d/mcp" % port, data=body, method="POST",
            headers={"Authorization": "Bearer " + token, "Content-Type": "application/json",
                     "Accept": "application/json, text/event-stream"})
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        with urllib.request.urlopen(self.request, timeout=120) as response:
            result = json.loads(response.read())["result"]
        self.at = time.monotonic()
        self.answer = (result.get("isError"), result["content"][0]["text"])

    def ended_within(self, since, seconds):
        self.thread.join(timeout=since + seconds + 5 - time.monotonic())
        assert self.at is not None, "the MCP call did not end"
        return self.at - since < seconds


def viewer_gone(program, script, work, env):
    """A test start whose page holds the viewer's answers back: an MCP call waiting on the
    page ends within a second with its sentence when the page reloads, and again when its
    web process ends (a test start then ends with the reason)."""
    port, token = free_port(), "window-hold-token-0123456789abcdef0123456789ab"
    child = start_test(program, script, work, env, "hold", {"hold": {"port": port, "token": token}})
    closed = (True, "The viewer closed before answering.")
    try:
        seen, call = [], None
        for line in child.stderr:
            seen.append(line)
            said = line.strip()
            if said in ("lumivane-test: holding", "lumivane-test: holding again"):
                call = McpCall(port, token, "get_viewer_state")
            elif said.startswith("lumivane-test: held ") and said.endswith("call-1"):
                reload_at = time.monotonic()  # the page reloads at once
                assert call.ended_within(reload_at, 1), ("a reload", call.at - reload_at)
                assert call.answer == closed, call.answer
            elif said.startswith("lumivane-test: held "):
                pages = [int(p.split()[0]) for p in session_processes(child.pid)
                         if "WebKitWebProcess" in p]
                assert pages, ("no web process", seen)
                killed_at = time.monotonic()
                for pid in pages:
                    os.kill(pid, 9)
                assert call.ended_within(killed_at, 1), ("a web process end", call.at - killed_at)
                assert call.answer == closed, call.answer
                break
            elif said.startswith("lumivane-test: hold failed"):
                raise AssertionError(seen)
        stdout, stderr = child.communicate(timeout=60)
    except BaseException:
        os.killpg(child.pid, 9)
        child.communicate()
        raise
    assert child.returncode == 1, (child.returncode, seen, stdout, stderr)


def close_window_as_the_user_does(title):
    """Asks the top-level window titled `title` to close, as a window manager's close
    button does: WM_DELETE_WINDOW through WM_PROTOCOLS."""
    found = subprocess.run(["xwininfo", "-name", title], capture_output=True, text=True)
    window = int(found.stdout.split("Window id:")[1].split()[0], 16)

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(os.environ["DISPLAY"].encode())
    assert display, "cannot open the X display"
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    assert x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def hung_page_closed(program, script, work, env):
    """A test start whose page holds the viewer's answers back, then hangs (its web process
    stopped): closing the window ends an MCP call waiting on the page within a second,
    without waiting for the page's saves, and the program then ends."""
    port, token = free_port(), "window-hung-token-0123456789abcdef0123456789ab"
    child = start_test(program, script, work, env, "hung",
                       {"hold": {"port": port, "token": token, "stay": True}})
    stopped = []
    try:
        seen, call = [], None
        for line in child.stderr:
            seen.append(line)
            said = line.strip()
            if said == "lumivane-test: holding":
                call = McpCall(port, token, "get_viewer_state")
            elif said.startswith("lumivane-test: held "):
                stopped = [int(p.split()[0]) for p in session_processes(child.pid)
                           if "WebKitWebProcess" in p]
                assert stopped, ("no web process", seen)
                for pid in stopped:
                    os.kill(pid, signal.SIGSTOP)
                closed_at = time.monotonic()
                close_window_as_the_user_does("Lumivane")
                assert call.ended_within(closed_at, 1), ("a hung page's close",
                                                         call.at - closed_at)
                assert call.answer == (True, "The viewer closed before answering."), call.answer
                for pid in stopped:
                    os.kill(pid, signal.SIGCONT)
                stopped = []
                break
            elif said.startswith("lumivane-test: hold failed"):
                raise AssertionError(seen)
        stdout, stderr = child.communicate(timeout=60)
    except BaseException:
        for pid in stopped:
            os.kill(pid, signal.SIGCONT)
        os.killpg(child.pid, 9)
        child.communicate()
        raise
    assert child.returncode == 0, (child.returncode, seen, stdout, stderr)


SANITIZER_MARKS = ["AddressSanitizer", "LeakSanitizer", "runtime error:"]


def closed_while_commands_arrive(program, script, work, env, folder):
    """A test start whose page sends commands without pause: the window closed 0, 5 or
    50 ms after they started to come ends the program at once and cleanly (exit code 0,
    no sanitizer report), whatever was running or still queued."""
    for delay_ms in (0, 5, 50, 0, 5, 50):
        child = start_test(program, script, work, env, "flood",
                           {"flood": {"folder": folder, "port": free_port()}})
        def close():
            time.sleep(delay_ms / 1000.0)
            close_window_as_the_user_does("Lumivane")
        said = end_at_line(child, "lumivane-test: flooding", "lumivane-test: flood failed", close)
        assert child.returncode == 0, (delay_ms, child.returncode, said[-2000:])
        for mark in SANITIZER_MARKS:
            assert mark not in said, (delay_ms, said[max(0, said.index(mark) - 200):][:3000])
        assert wait_for_session_end(child.pid) == []


def end_at_line(child, ready, failed, end):
    """Reads the test start's standard error until it says `ready`, then calls `end` and
    waits for the program's exit; a line that starts with `failed` fails the test. Answers
    everything the program wrote on standard error."""
    seen = []
    try:
        for line in child.stderr:
            seen.append(line)
            said = line.strip()
            if said == ready:
                end()
                break
            if said.startswith(failed):
                raise AssertionError(seen)
        _, stderr = child.communicate(timeout=60)
    except BaseException:
        os.killpg(child.pid, 9)
        child.communicate()
        raise
    return "".join(seen) + stderr


def saved_navigation(headless, env):
    """The viewer's saved navigation in the library of `env`, as the program without a
    window reads it."""
    read = subprocess.run([headless], input='{"id":1,"cmd":"workspace_load"}\n',
                          capture_output=True, text=True, env=env, timeout=60)
    assert read.returncode == 0, read
    reply = json.loads(read.stdout.splitlines()[-1])
    assert reply["ok"], reply
    return reply["value"]["navigation"]


def closed_by_signal(program, headless, script, work, env):
    """A test start whose page shows a study in the viewer and then hides or shows its
    series list: SIGTERM or SIGHUP, sent at once, before the page's pause before saving
    has passed, closes the window as its close button does: the page saves what it
    shows, and the program exits with 0."""
    for signum in (signal.SIGTERM, signal.SIGHUP):
        before = saved_navigation(headless, env)["sidebar"]
        child = start_test(program, script, work, env, "signalled", {"signalled": True})
        said = end_at_line(child, "lumivane-test: toggled", "lumivane-test: signalled failed",
                           lambda: child.send_signal(signum))
        assert child.returncode == 0, (signum, child.returncode, said[-2000:])
        assert wait_for_session_end(child.pid) == []
        assert saved_navigation(headless, env)["sidebar"] == (not before), (signum, said[-2000:])


def main():
    program, script, pydicom, headless = sys.argv[1:5]
    work = tempfile.mkdtemp(prefix="lumivane-window-")
    try:
        folder = os.path.join(work, "dicom")
        os.mkdir(folder)
        for name in PYDICOM_FILES:
            shutil.copy(os.path.join(pydicom, name), folder)
        test_script = os.path.join(work, "test.js")
        write_test_script(test_script, script, {"folder": folder})
        data_dir, shot = os.path.join(work, "data"), os.path.join(work, "window.png")
        # A test script never drives the user's own library: without a data directory of
        # its own the test start is refused before anything opens.
        bare = {k: v for k, v in os.environ.items() if k != "LUMIVANE_DATA_DIR"}
        refused = subprocess.run([program, "--test-script", test_script, "--test-screenshot", shot],
                                 capture_output=True, text=True, env=bare, timeout=30)
        assert (refused.returncode, refused.stderr) == \
            (2, "A test start needs LUMIVANE_DATA_DIR.\n"), refused
        assert not os.path.exists(shot)
        # WebKit keeps its own caches under the XDG folders: keep them in the test's.
        env = dict(os.environ, LUMIVANE_DATA_DIR=data_dir, LUMIVANE_SECRETS="file",
                   XDG_DATA_HOME=os.path.join(work, "xdg-data"),
                   XDG_CACHE_HOME=os.path.join(work, "xdg-cache"))
        child = subprocess.Popen([program, "--test-script", test_script, "--test-screenshot", shot],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                 text=True, start_new_session=True)
        try:
            stdout, stderr = child.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, 9)
            stdout, stderr = child.communicate()
            raise AssertionError("the window did not finish:\n" + stdout + stderr)
        assert child.returncode == 0, (child.returncode, stdout, stderr)
        # The program ends with its window, and so does every process it started.
        left = wait_for_session_end(child.pid)
        assert left == [], left
        assert ("lumivane 0.2.0: library in %s, examples in " % data_dir) in stderr, stderr

        lines = [l for l in stdout.splitlines() if l.startswith("lumivane-test: ")]
        assert len(lines) == 1, (stdout, stderr)
        out = json.loads(lines[0][len("lumivane-test: "):])
        assert "error" not in out, (out, stderr)

        summary = out["summary"]
        assert summary["added"] == 4 and len(summary["issues"]) == 1, summary
        assert out["progress"] and out["progress"][-1]["current"] == out["progress"][-1]["total"]
        assert out["studies"] >= 2, out["studies"]

        thumb = out["thumb"]
        # The page's origin is not the image scheme's: that the fetch reads the body at all
        # is the scheme's CORS header at work (the page cannot read the header itself).
        assert (thumb["status"], thumb["type"], thumb["cache"]) == (200, "image/png", "no-store"), \
            thumb
        assert thumb["head"][:8] == PNG_MAGIC
        assert struct.unpack(">II", bytes(thumb["head"][16:24])) == (192, 192)
        frame = out["frame"]
        assert (frame["status"], frame["type"]) == (200, "application/octet-stream"), frame
        assert bytes(frame["head"][:4]) == b"LVF1" and frame["length"] == 64 + 128 * 128 * 2
        assert (out["notFound"]["status"], out["notFound"]["text"]) == (404, "Not found.")

        assert out["unknownCommand"] == {"rejected": "Command list_studies  not found"}
        assert out["badArguments"]["rejected"].startswith(
            "invalid args `paths` for command `import_paths`: invalid type: "), out["badArguments"]

        assert out["evalRefused"] and not out["inlineRan"], out
        assert out["stayed"] and not out["opened"], out
        probe = out["probe"]
        assert probe != "no report", "the foreign frame never reported"
        assert probe["origin"] != PAGE_ORIGIN and probe["direct"] == "undefined", probe
        assert probe["replies"] == 0 and out["probeReplies"] == 0, (probe, out["probeReplies"])

        # The page shows the library again after its reload, every thumbnail drawn.
        assert out["listed"] >= 2 and out["shown"] == out["listed"], out
        width, height, rows = read_png_rgb(shot)
        assert (width, height) == (1440, 900), (width, height)
        colours = {pixel for row in rows[::4] for pixel in row[::4]}
        assert len(colours) > 64, "the window's picture is nearly blank: %d colours" % len(colours)
        keep = os.environ.get("LUMIVANE_KEEP_SCREENSHOT")
        if keep:
            shutil.copy(shot, keep)

        web_process_crash(program, script, work, env)
        viewer_gone(program, script, work, env)
        hung_page_closed(program, script, work, env)
        closed_while_commands_arrive(program, script, work, env, folder)
        closed_by_signal(program, headless, script, work, env)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
