#!/usr/bin/env python3
"""The headless program whose input ends just after a command: every kind of command (a
task, an import, a scan review, an anatomy job, a screening, the MCP server's status and
its start, a chat turn, a voice session, a credits sign-in) is sent, and the input closed
0, 1, 5 and 50 ms later. The services the commands reach are a peer on 127.0.0.1 of each
run's own that answers with its headers and then only keeps the connection. Every run
must answer every command it was sent, once, and exit with 0 within EXIT_LIMIT seconds
of the end of its input, without a sanitizer's report, without a part file left in the
library, and without a request reaching the peer after its exit. An import is carried
out, as the script asked: it finishes.

    headless_end_of_input.py LUMIVANE_HEADLESS MAKE_CT_FILES DUMP2DCM [RUNS]

RUNS (per command and delay) defaults to 20. The runs go side by side; the figures are
printed per command: runs, how the command was answered, hangs and failures.
"""

import collections
import concurrent.futures
import json
import os
import signal
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import http.server
import threading

from headless_input_closed import Holding, environment, prepare, start_holding_peer

DELAYS_MS = [0, 1, 5, 50]
# From the end of the input to the exit; the sanitizer build is slower to start and end.
EXIT_LIMIT = float(os.environ.get("END_OF_INPUT_EXIT_LIMIT", "2"))
# A run that has not ended by then hangs.
HANG_LIMIT = 60
# How long a peer is watched after its run's exit for a request that comes late.
AFTER_EXIT_S = 0.5
# The kinds of work that end at their own stop however far they have gone (a turn, a
# session, a sign-in): a quarter of the runs show them, where every other kind has them all.
QUARTER_RUNS = {"chat_send", "voice_start", "credits_connect"}
SANITIZER_MARKS = ["AddressSanitizer", "LeakSanitizer", "runtime error:", "Sanitizer"]
REVIEW_OPTIONS = {"scope": "series", "instruction": "Look.", "windows": "current",
                  "mark": True, "measure": False, "report": False}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cases(ct, series):
    """Each kind of command, as the lines of one run; the last is the one just before the
    end."""
    return {
        "mcp_status": [{"cmd": "mcp_status"}],
        "mcp_start": [
            {"cmd": "settings_put", "args": {"name": "MCP_PORT", "value": str(free_port())}},
            {"cmd": "settings_put", "args": {"name": "MCP_SERVER", "value": "on"}},
            {"cmd": "mcp_status"},
        ],
        "import_paths": [{"cmd": "import_paths", "args": {"paths": [ct]}}],
        "review_start": [{"cmd": "review_start",
                          "args": {"options": REVIEW_OPTIONS, "seriesId": series,
                                   "replacePrevious": True}}],
        "anatomy_segment": [{"cmd": "anatomy_segment",
                             "args": {"seriesId": series, "structures": ["liver"]}}],
        "orvex_screen": [{"cmd": "orvex_screen", "args": {"seriesId": series}}],
        "chat_send": [{"cmd": "chat_send", "args": {"message": "describe this image",
                                                    "view": None}}],
        "voice_start": [{"cmd": "voice_start"}],
        "credits_connect": [{"cmd": "credits_connect", "args": {"subscribe": False}}],
    }


class CountingHolding(Holding):
    """The holding peer's answers, each request counted on its own server."""

    def do_POST(self):
        with self.server.lock:
            self.server.requests += 1
        super().do_POST()

    do_GET = do_POST


def start_run_peer():
    """A holding peer of one run's own: the server and its address."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), CountingHolding)
    server.daemon_threads = True
    server.requests = 0
    server.lock = threading.Lock()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d" % server.server_port


def requests_of(server):
    with server.lock:
        return server.requests


def env(url, home):
    values = environment(url, home)
    values["ORVEX_URL"] = url + "/orvex"
    return values


def part_files(folder):
    return [os.path.join(root, name) for root, _, names in os.walk(folder)
            for name in names if name.endswith(".part")]


def start_program(program, template, home, data):
    """The program on a copy of the library in `data`, with a holding peer of its own: the
    child and the peer."""
    shutil.copytree(template, data)
    peer, url = start_run_peer()
    child = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True,
                             env=dict(os.environ, LUMIVANE_DATA_DIR=data,
                                      LUMIVANE_SECRETS="file", **env(url, home)))
    return child, peer


def wait_for_exit(child, since, after, problems):
    """The child's output once it has exited; a hang, or an exit later than EXIT_LIMIT
    after `since` (the moment of `after`), added to `problems`."""
    try:
        out, err = child.communicate(timeout=HANG_LIMIT)
    except subprocess.TimeoutExpired:
        child.kill()
        out, err = child.communicate()
        problems.append("hang")
        return out, err
    took = time.monotonic() - since
    if took > EXIT_LIMIT:
        problems.append("exit %.2f s after %s" % (took, after))
    return out, err


def one_run(program, template, home, lines, delay_ms, slot):
    """Starts the program on a copy of the library, sends the lines, closes the input
    `delay_ms` later; answers the problems found and how the last command was answered."""
    data = slot + "-data"
    child, peer = start_program(program, template, home, data)
    for i, line in enumerate(lines):
        child.stdin.write(json.dumps(dict(line, id=i)) + "\n")
    child.stdin.flush()
    time.sleep(delay_ms / 1000.0)
    child.stdin.close()
    closed_at = time.monotonic()
    child.stdin = None  # closed: nothing more for `communicate` to send
    problems = []
    out, err = wait_for_exit(child, closed_at, "the end of input", problems)
    # Watched after every run has ended (`late_requests`), so that no run waits for it.
    watched = (peer, requests_of(peer))
    if child.returncode != 0 and "hang" not in problems:
        problems.append("exit code %d: %s" % (child.returncode, err.strip()[-400:]))
    for mark in SANITIZER_MARKS:
        if mark in err:
            problems.append("sanitizer: " + err[max(0, err.index(mark) - 200):][:1500])
            break
    replies = collections.Counter()
    last = None
    for raw in out.splitlines():
        line = json.loads(raw)
        if line["type"] == "reply":
            replies[line["id"]] += 1
            if line["id"] == len(lines) - 1:
                last = "ok" if line["ok"] else line["error"]
    for i in range(len(lines)):
        if replies[i] != 1:
            problems.append("command %d answered %d times" % (i, replies[i]))
    if part_files(data):
        problems.append("part files left: %s" % part_files(data))
    shutil.rmtree(data, ignore_errors=True)
    return problems, last, watched


def late_requests(watched):
    """The requests each run's peer got after the run's exit, the peers closed."""
    time.sleep(AFTER_EXIT_S)
    late = []
    for peer, at_exit in watched:
        late.append(requests_of(peer) - at_exit)
        peer.shutdown()
        peer.server_close()
    return late


def signal_run(program, template, home, series, work, signum):
    """A signal with the input still open stops at once: a held segmentation is answered,
    and the program exits with 128 and the signal's number. Answers the problems found."""
    data = os.path.join(work, "signal-%d-data" % signum)
    child, peer = start_program(program, template, home, data)
    child.stdin.write(json.dumps({"id": 1, "cmd": "anatomy_segment",
                                  "args": {"seriesId": series, "structures": ["liver"]}}) + "\n")
    child.stdin.flush()
    problems = []
    end = time.monotonic() + 20
    while requests_of(peer) == 0 and time.monotonic() < end:
        time.sleep(0.01)
    if requests_of(peer) == 0:
        problems.append("the segmentation never reached the peer")
    sent_at = time.monotonic()
    child.send_signal(signum)
    out, _ = wait_for_exit(child, sent_at, "the signal", problems)
    if child.returncode != 128 + signum:
        problems.append("exit code %d" % child.returncode)
    if '"id":1' not in out:
        problems.append("the segmentation was not answered")
    peer.shutdown()
    peer.server_close()
    shutil.rmtree(data, ignore_errors=True)
    return problems


def main():
    program, make_ct, dump2dcm = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 20
    server, url = start_holding_peer()
    work = tempfile.mkdtemp(prefix="lumivane-end-of-input-")
    failed = False
    try:
        # The library every run starts from (a copy each): a CT series, and the cloud model
        # pointed at the holding peer.
        template, home, series = prepare(program, make_ct, dump2dcm, work, url)
        table = cases(os.path.join(work, "ct"), series["id"])
        jobs = [(name, delay, n) for name in table for delay in DELAYS_MS
                for n in range(max(1, runs // 4) if name in QUARTER_RUNS else runs)]
        workers = max(1, min(4, (os.cpu_count() or 2) // 2))
        results = collections.defaultdict(list)
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            futures = {
                pool.submit(one_run, program, template, home, table[name], delay,
                            os.path.join(work, "%s-%d-%d" % (name, delay, n))): (name, delay)
                for name, delay, n in jobs}
            for future in concurrent.futures.as_completed(futures):
                problems, last, watched = future.result()
                results[futures[future]].append((problems, last, watched))
        for key, runs_of in results.items():
            late = late_requests([watched for _, _, watched in runs_of])
            results[key] = [(problems + (["the peer got %d requests after the exit" % n]
                                         if n else []), last)
                            for (problems, last, _), n in zip(runs_of, late)]
        for name in table:
            answers = collections.Counter()
            problems = []
            for delay in DELAYS_MS:
                for found, last in results[(name, delay)]:
                    answers[last] += 1
                    problems += ["%d ms: %s" % (delay, p) for p in found]
            if name == "import_paths":
                # The script asked for the import: it is carried out.
                problems += ["import answered %r" % a for a in set(answers) - {"ok"}]
            print("%s: %d runs, answered %s, %d problems"
                  % (name, sum(answers.values()), dict(answers), len(problems)))
            for p in problems[:10]:
                print("  " + p)
            failed |= bool(problems)
        for signum in (signal.SIGINT, signal.SIGTERM):
            problems = signal_run(program, template, home, series["id"], work, signum)
            print("%s with the input open: %d problems" % (signal.Signals(signum).name,
                                                            len(problems)))
            for p in problems:
                print("  " + p)
            failed |= bool(problems)
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
