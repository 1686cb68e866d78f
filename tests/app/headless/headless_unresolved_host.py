#!/usr/bin/env python3
"""A connection test whose host name the resolver never answers for is ended by SIGTERM
and by the end of input as at once as any other wait: the stopped transfer does not wait
out the resolver's time-out (5 s a try). Run in a mount namespace of its own, where
/etc/resolv.conf names a server on 127.0.0.1 that takes each query and never answers.

    headless_unresolved_host.py LUMIVANE_HEADLESS
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from headless_harness import Harness

SKIPPED = 77  # the test's SKIP_RETURN_CODE
EXIT_LIMIT_S = 2


def ended_within_limit(program, data, end):
    h = Harness(program, data, LUMIVANE_DEV_OPENAI_URL="http://never.answered.test:8080",
                OPENAI_API_KEY="test-key", AI_MODE="cloud")
    h.ok("list_studies")
    h.send({"id": "t", "cmd": "ai_test_connection", "args": {"provider": "openai"}})
    time.sleep(1.0)  # the lookup is under way
    ended = time.monotonic()
    if end == "SIGTERM":
        h.child.send_signal(signal.SIGTERM)
    else:
        h.child.stdin.close()
    code = h.child.wait(timeout=60)
    took = time.monotonic() - ended
    expected = 128 + signal.SIGTERM if end == "SIGTERM" else 0
    assert code == expected and took < EXIT_LIMIT_S, (end, code, took)
    answer = [line for line in h.child.stdout.read().splitlines() if '"id":"t"' in line]
    assert len(answer) == 1 and "Cancelled." in answer[0], (end, answer)


def inside(program):
    work = tempfile.mkdtemp(prefix="lumivane-unresolved-")
    try:
        resolv = os.path.join(work, "resolv.conf")
        with open(resolv, "w") as f:
            f.write("nameserver 127.0.0.1\noptions timeout:5 attempts:2\n")
        subprocess.run(["mount", "--bind", resolv, "/etc/resolv.conf"], check=True)
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        silent.bind(("127.0.0.1", 53))
        for end in ("SIGTERM", "end of input"):
            ended_within_limit(program, os.path.join(work, end.replace(" ", "-")), end)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


def main():
    program = sys.argv[1]
    if len(sys.argv) > 2 and sys.argv[2] == "inside":
        return inside(program)
    if os.geteuid() != 0 or not (shutil.which("unshare") and shutil.which("ip")):
        print("skipped: namespaces of its own need root, unshare and ip")
        return SKIPPED
    # A network namespace too, so that port 53 on 127.0.0.1 is the test's own.
    return subprocess.run(["unshare", "--mount", "--net", sys.executable, __file__, program,
                           "inside"]).returncode


if __name__ == "__main__":
    sys.exit(main())
