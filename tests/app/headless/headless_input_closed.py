#!/usr/bin/env python3
"""The headless program whose input ends while background work runs: a chat turn that
streams, a scan review, a voice session and an anatomy job, each held open by a peer on
127.0.0.1 that answers with its headers and then only keeps the connection. Each run
starts the program, starts the work, waits until the peer holds its request, closes the
program's input and times the exit. A run fails on a crash (a signal or a non-zero exit
code) or an exit later than the limit.

    headless_input_closed.py LUMIVANE_HEADLESS MAKE_CT_FILES DUMP2DCM [RUNS [SHAPES...]]

RUNS defaults to 1; SHAPES to chat review voice anatomy. The figures are printed per
shape: runs, crashes, late exits and the slowest exit.
"""

import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from headless_harness import Harness

# A held exit would wait for the peer's stream, a minute; a prompt one takes under a second,
# the voice session's one-second close drain included. The sanitizer build, run beside the
# whole suite, is given more (INPUT_CLOSED_EXIT_LIMIT).
EXIT_LIMIT = float(os.environ.get("INPUT_CLOSED_EXIT_LIMIT", "2.0"))


CHAT_MESSAGE = "describe this image"

# The opening of a Responses stream, then one text delta; the chat's request gets the
# opening once and then the delta over and over, so that its turn streams all along.
OPENING = [
    {"type": "response.created", "response": {"id": "resp_1", "status": "in_progress",
                                              "output": []}},
    {"type": "response.output_item.added", "output_index": 0,
     "item": {"id": "msg_1", "type": "message", "status": "in_progress", "role": "assistant",
              "content": []}},
    {"type": "response.content_part.added", "item_id": "msg_1", "output_index": 0,
     "content_index": 0, "part": {"type": "output_text", "text": "", "annotations": []}},
]
DELTA = {"type": "response.output_text.delta", "item_id": "msg_1", "output_index": 0,
         "content_index": 0, "delta": "more ", "logprobs": []}


def sse(event):
    return ("event: %s\ndata: %s\n\n" % (event["type"], json.dumps(event))).encode()


class Holding(http.server.BaseHTTPRequestHandler):
    """Answers every request with its headers, then keeps it open until the client goes:
    the chat's with text deltas every 5 ms, any other with a comment line every 100 ms."""
    protocol_version = "HTTP/1.1"
    count = 0
    lock = threading.Lock()

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        chat = CHAT_MESSAGE.encode() in body
        with Holding.lock:
            Holding.count += 1
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        try:
            if chat:
                for event in OPENING:
                    self.write_chunk(sse(event))
            for _ in range(12000 if chat else 600):
                self.write_chunk(sse(DELTA) if chat else b": waiting\n\n")
                time.sleep(0.005 if chat else 0.1)
        except OSError:
            pass

    def write_chunk(self, chunk):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
        self.wfile.flush()

    do_GET = do_POST

    def log_message(self, *args):
        pass


def start_holding_peer():
    """The holding peer on a port of its own: the server and its address."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Holding)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d" % server.server_port


def held_requests():
    with Holding.lock:
        return Holding.count


def wait_for_peer(before, limit=20.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if held_requests() > before:
            return True
        time.sleep(0.01)
    return False


def settings(h, values):
    for name, value in values:
        h.ok("settings_put", {"name": name, "value": value})


def environment(url, home):
    return {"HALVORIX_AI_URL": url + "/api/ai/v1", "NAVIGATOR": "off",
            "AUDRIX_BASE_URL": url + "/voice", "SEGMENTATION_URL": url + "/segment",
            "HOME": home, "LUMIVANE_AUDIO_DEVICE": "lvmic"}


def write_microphone(home):
    """ALSA's file plugin over null, reading ten seconds of silence, as the voice tests'
    microphone `lvmic`."""
    silence = os.path.join(home, "silence.f32")
    with open(silence, "wb") as f:
        f.write(bytes(48000 * 4 * 10))
    with open(os.path.join(home, ".asoundrc"), "w") as f:
        f.write('pcm.lvmic {\n  type file\n  slave.pcm "null"\n  file "/dev/null"\n'
                '  infile "%s"\n  format "raw"\n}\n' % silence)


def prepare(program, make_ct, dump2dcm, work, url):
    """One data directory for every run: a CT series, and settings that point the model,
    the speech service and the segmentation service at the holding peer."""
    data = os.path.join(work, "data")
    ct = os.path.join(work, "ct")
    home = os.path.join(work, "home")
    os.makedirs(home)
    write_microphone(home)
    subprocess.run([make_ct, dump2dcm, ct, "24", "64"], check=True)
    h = Harness(program, data, **environment(url, home))
    h.ok("import_paths", {"paths": [ct]})
    [study] = h.ok("list_studies")
    settings(h, [("AI_MODE", "cloud"), ("VELTRA_PROVIDER", "halvorix"),
                 ("HALVORIX_API_KEY", "hx-test"), ("AUDRIX_API_KEY", "voice-key")])
    code, stderr = h.finish()
    assert code == 0, stderr
    return data, home, study["series"][0]


def start_work(h, shape, series):
    if shape == "chat":
        h.ok("chat_send", {"message": CHAT_MESSAGE})
    elif shape == "review":
        h.ok("review_start", {"options": {"scope": "series", "instruction": "Look.",
                                          "windows": "current", "mark": True,
                                          "measure": False, "report": False},
                              "seriesId": series["id"], "replacePrevious": True})
    elif shape == "voice":
        h.ok("voice_start")
    elif shape == "anatomy":
        # A task: its answer would come when the job ends.
        h.next_id += 1
        h.send({"id": h.next_id, "cmd": "anatomy_segment",
                "args": {"seriesId": series["id"], "structures": ["liver"]}})


def one_run(program, data, home, url, shape, series):
    before = held_requests()
    h = Harness(program, data, **environment(url, home))
    start_work(h, shape, series)
    held = wait_for_peer(before)
    if held and shape == "chat":
        h.wait_for_event("chat-event")  # the turn streams
    closed_at = time.monotonic()
    h.child.stdin.close()
    try:
        code = h.child.wait(timeout=60)
    except subprocess.TimeoutExpired:
        h.child.kill()
        code = h.child.wait()
    took = time.monotonic() - closed_at
    h.child.stdout.close()
    stderr = h.child.stderr.read()
    h.child.stderr.close()
    return held, code, took, stderr


def main():
    program, make_ct, dump2dcm = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    shapes = sys.argv[5:] or ["chat", "review", "voice", "anatomy"]
    server, url = start_holding_peer()
    work = tempfile.mkdtemp(prefix="lumivane-input-closed-")
    failed = False
    try:
        data, home, series = prepare(program, make_ct, dump2dcm, work, url)
        for shape in shapes:
            crashes = late = unheld = 0
            slowest = 0.0
            for _ in range(runs):
                held, code, took, stderr = one_run(program, data, home, url, shape, series)
                unheld += not held
                if code != 0:
                    crashes += 1
                    print("%s: exit code %d: %s" % (shape, code, stderr.strip()[-300:]))
                late += took > EXIT_LIMIT
                slowest = max(slowest, took)
            print("%s: %d runs, %d crashes, %d exits over %.1f s, %d not held, slowest %.2f s"
                  % (shape, runs, crashes, late, EXIT_LIMIT, unheld, slowest))
            failed |= crashes > 0 or late > 0 or unheld > 0
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
