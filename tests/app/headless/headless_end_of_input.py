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

    headless_end_of_input.py LUMIVANE_HEADLESS MAKE_CT_FILES DUMP2DCM waits README

The table of the commands whose answers wait on others (the ones README names, which a
test of the program holds to its command table) instead: each against a peer that holds
its request without a byte and against one that sends a byte every 100 ms, ended by the
end of input, by SIGTERM, SIGHUP and SIGINT once the peer has its request. Every run must
answer its command once and exit (0 after the end of input, 128 and the signal's number
after a signal) within EXIT_LIMIT seconds, and no peer may hear from it after.
"""

import collections
import concurrent.futures
import json
import os
import re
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


def start_run_peer(handler=None):
    """A holding peer of one run's own: the server and its address."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler or CountingHolding)
    server.daemon_threads = True
    server.requests = 0
    server.lock = threading.Lock()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d" % server.server_port


class Peer(http.server.BaseHTTPRequestHandler):
    """A peer of the table of waits: counts each request, then holds it (`trickle` off:
    not a byte is sent) or sends a byte every 100 ms, until the client goes. A CONNECT (a
    request on its way through the peer as a proxy) is held, or its answer's head trickled
    byte by byte."""
    protocol_version = "HTTP/1.1"
    trickle = False

    def answer(self):
        with self.server.lock:
            self.server.requests += 1
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        try:
            if not self.trickle:
                self.connection.settimeout(60)
                self.rfile.read(1)  # until the client closes
                return
            if self.command == "CONNECT":
                self.wfile.write(b"HTTP/1.1 200 Connection established\r\nX-Wait: ")
            else:
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
            for _ in range(600):
                self.wfile.write(b"x" if self.command == "CONNECT" else b"1\r\nx\r\n")
                self.wfile.flush()
                time.sleep(0.1)
        except OSError:
            pass

    do_GET = do_POST = do_DELETE = do_CONNECT = answer

    def log_message(self, *args):
        pass


class TricklingPeer(Peer):
    trickle = True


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


def start_program(program, template, home, data, handler=None, prepare_run=None):
    """The program on a copy of the library in `data`, with a holding peer of its own (of
    `handler`, when given): the child and the peer. `prepare_run(data, url)` may change
    the copy and answers more of the environment."""
    shutil.copytree(template, data)
    peer, url = start_run_peer(handler)
    extra = prepare_run(data, url) if prepare_run else {}
    child = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True,
                             env=dict(os.environ, LUMIVANE_DATA_DIR=data,
                                      LUMIVANE_SECRETS="file", **env(url, home), **extra))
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


def sanitizer_reports(err):
    """The first sanitizer report on standard error, as a problem."""
    for mark in SANITIZER_MARKS:
        if mark in err:
            return ["sanitizer: " + err[max(0, err.index(mark) - 200):][:1500]]
    return []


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
    problems += sanitizer_reports(err)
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


END_OF_INPUT = "the end of input"
WAIT_ENDINGS = [END_OF_INPUT, signal.SIGTERM, signal.SIGHUP, signal.SIGINT]
WAIT_PEERS = {"held": Peer, "trickled": TricklingPeer}
# A stored ChatGPT sign-in, which the sign-out revokes at its service.
CHATGPT_TOKENS = {"id_token": "", "access_token": "at-1", "refresh_token": "rt-1",
                  "account_id": "acct-1", "last_refresh": 0}


def readme_waits(readme):
    """The commands README names as those the end of input does not wait for."""
    with open(readme) as f:
        text = f.read()
    start = text.index("Only the commands whose answers wait on someone else")
    return re.findall(r"`([a-z][a-z0-9_]+)`", text[start:text.index("Then the program ends",
                                                                     start)])


def with_chatgpt_sign_in(data, url):
    """A stored ChatGPT sign-in in the run's library, and the peer as the proxy on the way
    to the sign-in service (its CONNECT is what the peer holds)."""
    path = os.path.join(data, "secrets.json")
    secrets = {}
    if os.path.exists(path):
        with open(path) as f:
            secrets = json.load(f)
    secrets["CHATGPT_AUTH"] = json.dumps(CHATGPT_TOKENS)
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        json.dump(secrets, f, indent=2, sort_keys=True)
    return {"https_proxy": url, "HTTPS_PROXY": url}


def wait_cases(series):
    """Each command whose answer waits on others: its line, whether it must reach the peer
    (the others end before they ask anyone: no sign-in configured, nothing to resume), and
    what its run needs."""
    review = {"options": REVIEW_OPTIONS, "seriesId": series, "replacePrevious": True}
    return {
        "anatomy_segment": ({"cmd": "anatomy_segment",
                             "args": {"seriesId": series, "structures": ["liver"]}}, True, None),
        # Refused before it asks: the fixture's CT is too short for a screening.
        "orvex_screen": ({"cmd": "orvex_screen", "args": {"seriesId": series}}, False, None),
        "brevix_run": ({"cmd": "brevix_run",
                        "args": {"seriesId": series, "sopUid": "1.2.3", "frame": 1}}, False, None),
        "report_generate": ({"cmd": "report_generate", "args": {"report": {}}}, False, None),
        "review_start": ({"cmd": "review_start", "args": review}, True, None),
        "review_resume": ({"cmd": "review_resume"}, False, None),
        "ai_test_connection": ({"cmd": "ai_test_connection", "args": {"provider": "halvorix"}},
                               True, None),
        "updater_check": ({"cmd": "updater_check"}, False, None),
        "credits_refresh": ({"cmd": "credits_refresh"}, True, None),
        "credits_disconnect": ({"cmd": "credits_disconnect"}, True, None),
        "chatgpt_sign_out": ({"cmd": "chatgpt_sign_out"}, True, with_chatgpt_sign_in),
        "chatgpt_sign_in": ({"cmd": "chatgpt_sign_in"}, False, None),
        "credits_connect": ({"cmd": "credits_connect", "args": {"subscribe": False}}, False, None),
    }


def wait_run(program, template, home, case, ending, handler, slot):
    """One waiting command against a peer of `handler`, ended by `ending` once the peer
    has its request: the problems found and the peer to watch after the exit."""
    line, reaches, prepare_run = case
    data = slot + "-data"
    child, peer = start_program(program, template, home, data, handler, prepare_run)
    problems = []
    # A signal that comes before the program has taken its signals ends it by their
    # default action: a command answered at once says it has, for the runs whose command
    # asks no peer, which would otherwise be signalled 0.3 s after the start.
    child.stdin.write(json.dumps({"id": 0, "cmd": "list_studies"}) + "\n")
    child.stdin.flush()
    if not any(json.loads(raw).get("id") == 0 for raw in iter(child.stdout.readline, "")):
        problems.append("the program ended before it answered its first command")
    child.stdin.write(json.dumps(dict(line, id=1)) + "\n")
    child.stdin.flush()
    until = time.monotonic() + (20 if reaches else 0.3)
    while requests_of(peer) == 0 and time.monotonic() < until:
        time.sleep(0.01)
    if reaches and requests_of(peer) == 0:
        problems.append("its request never reached the peer")
    ended_at = time.monotonic()
    if ending == END_OF_INPUT:
        child.stdin.close()
        child.stdin = None
    else:
        child.send_signal(ending)
    name = ending if ending == END_OF_INPUT else signal.Signals(ending).name
    out, err = wait_for_exit(child, ended_at, name, problems)
    watched = (peer, requests_of(peer))
    expected = 0 if ending == END_OF_INPUT else 128 + ending
    if child.returncode != expected and "hang" not in problems:
        problems.append("exit code %d: %s" % (child.returncode, err.strip()[-400:]))
    problems += sanitizer_reports(err)
    replies = [json.loads(raw) for raw in out.splitlines()]
    answered = sum(1 for r in replies if r["type"] == "reply" and r["id"] == 1)
    if answered != 1:
        problems.append("answered %d times" % answered)
    shutil.rmtree(data, ignore_errors=True)
    return problems, watched


def run_waits(program, template, home, series, work, readme):
    """The table of waits; answers whether it failed."""
    cases = wait_cases(series)
    named = readme_waits(readme)
    failed = False
    for name in sorted(set(named) - set(cases)):
        print("%s: waits on others, but the table has no case for it" % name)
        failed = True
    jobs = [(name, ending, peer) for name in named if name in cases
            for ending in WAIT_ENDINGS for peer in WAIT_PEERS]
    workers = max(1, min(4, (os.cpu_count() or 2) // 2))
    results = {}
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        futures = {pool.submit(wait_run, program, template, home, cases[name], ending,
                               WAIT_PEERS[peer], os.path.join(work, "%s-%s-%s" % (
                                   name, str(ending).replace(" ", "-"), peer))): (name, ending, peer)
                   for name, ending, peer in jobs}
        for future in concurrent.futures.as_completed(futures):
            results[futures[future]] = future.result()
    keys = list(results)
    late = late_requests([results[key][1] for key in keys])
    for key, n in zip(keys, late):
        name, ending, peer = key
        problems = results[key][0] + (["the peer got %d requests after the exit" % n] if n else [])
        ended = ending if ending == END_OF_INPUT else signal.Signals(ending).name
        for p in problems:
            print("%s, %s peer, %s: %s" % (name, peer, ended, p))
        failed |= bool(problems)
    print("%d commands that wait on others, %d runs, %s" % (len(named), len(jobs),
                                                          "failed" if failed else "all ended"))
    return failed


def main():
    program, make_ct, dump2dcm = sys.argv[1:4]
    if len(sys.argv) > 5 and sys.argv[4] == "waits":
        return main_waits(program, make_ct, dump2dcm, sys.argv[5])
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


def main_waits(program, make_ct, dump2dcm, readme):
    server, url = start_holding_peer()
    work = tempfile.mkdtemp(prefix="lumivane-waits-")
    try:
        template, home, series = prepare(program, make_ct, dump2dcm, work, url)
        return 1 if run_waits(program, template, home, series["id"], work, readme) else 0
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
