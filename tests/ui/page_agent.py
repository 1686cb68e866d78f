#!/usr/bin/env python3
"""An outside agent drives the real window: the official MCP SDK client
(tests/app/mcp/sdk_client/window_agent.mjs) calls the viewer tools through the program's
MCP server while the page's act (page/acts/agent.js) watches and takes its pictures: the
studies listed, the phantom opened, navigated, windowed and preset, a length drawn,
listed, deleted and brought back by an undo, the viewport captured (its PNG's greys
against the back end's frame values under the capture's window), a capture whose image
the back end cannot read answered at once with its refusal, and the series looked
over, compare and back, cine played and paused; an unknown study and bad arguments
refused with their sentences; a call withdrawn by the agent's hang-up while the page
runs it, and one the page cannot answer before its time limit, each withdrawn once and
leaving the view as it was. The next start still holds the length.

    xvfb-run -a page_agent.py LUMIVANE PAGE PYDICOM_TEST_FILES PHANTOM_MAKER NODE

LUMIVANE_KEEP_SCREENSHOTS=FOLDER keeps the pictures (agent-indicator.png,
agent-compare.png, agent-cine.png) and the agent's capture (agent-capture.png).
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "page"))
from page_end_to_end import run_act  # noqa: E402
from acts import agent  # noqa: E402

SDK_CLIENT = os.path.join(here, "..", "app", "mcp", "sdk_client")
TOKEN = "window-agent-token-0123456789abcdef01234567"
PHANTOM_SLICES = 24
TELL = "lumivane-test: agent "


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class AgentClient:
    """An SDK client script (in SDK_CLIENT) as a child process beside an act: told each
    "agent ..." line the act logs, on its standard input; what it writes is kept. A
    context: on leaving, a client still running is killed."""

    def __init__(self, node, script, *args):
        self.child = subprocess.Popen([node, os.path.join(SDK_CLIENT, script), *args],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.said = []
        self.reader = threading.Thread(target=lambda: self.said.extend(self.child.stdout))
        self.reader.start()

    def tell(self, line):
        if line.startswith(TELL) and self.child.poll() is None:
            self.child.stdin.write(line[len(TELL):] + "\n")
            self.child.stdin.flush()

    def answer(self, timeout=120):
        """Its one "agent: {...}" line, once it has ended well."""
        assert self.child.wait(timeout=timeout) == 0, "".join(self.said)
        self.reader.join()
        lines = [l for l in self.said if l.startswith("agent: ")]
        assert len(lines) == 1, self.said
        return json.loads(lines[0][len("agent: "):])

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.child.poll() is None:
            self.child.kill()
            self.child.wait()
        self.reader.join()


def main():
    program, page, pydicom, maker, node = sys.argv[1:6]
    subprocess.run(["bash", os.path.join(here, "..", "..", "scripts", "npm-ci.sh"), SDK_CLIENT], check=True)
    work = tempfile.mkdtemp(prefix="lumivane-agent-")
    try:
        phantom, mr = os.path.join(work, "phantom"), os.path.join(work, "mr")
        subprocess.run([sys.executable, maker, pydicom, phantom, str(PHANTOM_SLICES)], check=True)
        os.mkdir(mr)
        shutil.copy(os.path.join(pydicom, "MR_small.dcm"), mr)
        port, capture = free_port(), os.path.join(work, "capture.png")
        with AgentClient(node, "window_agent.mjs", "http://127.0.0.1:%d/mcp" % port, TOKEN, capture) as client:
            out = run_act(program, page, work, "agent", [phantom, mr, str(port), TOKEN], timeout=900,
                          on_stderr=client.tell)
            answers = client.answer()
        keep = os.environ.get("LUMIVANE_KEEP_SCREENSHOTS")
        if keep and os.path.exists(capture):
            shutil.copy(capture, os.path.join(keep, "agent-capture.png"))
        agent.check_agent(out, answers, capture)
        agent.check_agent_again(run_act(program, page, work, "agentAgain", []), out)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
