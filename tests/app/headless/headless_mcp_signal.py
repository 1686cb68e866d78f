#!/usr/bin/env python3
"""MCP requests around a SIGTERM: every connection the server took is answered.

The headless program runs with its MCP server on 127.0.0.1. In each run a few
connections are open when SIGTERM lands, and each sends its request (a ping, the tool
list, a tool call) a few milliseconds after the signal, as a client would whose request
crosses the end. Every one of them must be answered over HTTP (its result, the tool's
cancellation, or "Lumivane is closing."), never closed without a byte; the program still
exits within 2 s of the signal.

Usage: headless_mcp_signal.py PROGRAM
"""

import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time

TOKEN = "a-token-of-enough-characters-for-the-mcp-server-0123"
RUNS = 12
CONNECTIONS = 6
BODIES = [
    '{"jsonrpc":"2.0","id":1,"method":"ping"}',
    '{"jsonrpc":"2.0","id":2,"method":"tools/list"}',
    '{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_viewer_state"}}',
]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(port, body):
    return ("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer %s\r\n"
            "Content-Length: %d\r\nConnection: close\r\n\r\n%s"
            % (port, TOKEN, len(body), body)).encode()


def wait_until_listening(port, child):
    until = time.monotonic() + 30
    while time.monotonic() < until:
        assert child.poll() is None, "the program ended before its server listened"
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.02)
    raise AssertionError("the MCP server did not listen")


def read_until_closed(connection, until):
    got = b""
    while time.monotonic() < until:
        ready, _, _ = select.select([connection], [], [], 0.05)
        if not ready:
            continue
        try:
            chunk = connection.recv(65536)
        except ConnectionResetError:
            return got, "reset"
        if not chunk:
            return got, "closed"
        got += chunk
    return got, "still open"


def one_run(program, work, run):
    """The problems of one run."""
    port = free_port()
    env = dict(os.environ, LUMIVANE_DATA_DIR=os.path.join(work, "data-%d" % run),
               LUMIVANE_SECRETS="file", MCP_SERVER="on", MCP_PORT=str(port), MCP_TOKEN=TOKEN)
    child = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, env=env)
    problems = []
    try:
        wait_until_listening(port, child)
        connections = [socket.create_connection(("127.0.0.1", port)) for _ in range(CONNECTIONS)]
        time.sleep(0.05)  # taken by the server
        child.send_signal(signal.SIGTERM)
        sent_at = time.monotonic()
        for i, connection in enumerate(connections):
            time.sleep(0.002)  # sent 2 to 12 ms after the signal
            try:
                connection.sendall(request(port, BODIES[i % len(BODIES)]))
            except OSError as error:
                problems.append("connection %d: the request could not be sent: %s" % (i, error))
        for i, connection in enumerate(connections):
            answer, how = read_until_closed(connection, sent_at + 5)
            connection.close()
            if not answer.startswith(b"HTTP/1.1 "):
                problems.append("connection %d: %s with %r" % (i, how, answer[:80]))
        try:
            child.wait(timeout=max(0.1, sent_at + 2 - time.monotonic()))
        except subprocess.TimeoutExpired:
            problems.append("still running 2 s after the signal")
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
        child.stdin.close()
        child.stderr.close()
    return problems


def main():
    program = sys.argv[1]
    problems = []
    with tempfile.TemporaryDirectory() as work:
        for run in range(RUNS):
            problems += ["run %d: %s" % (run, p) for p in one_run(program, work, run)]
    for problem in problems:
        print(problem)
    print("%d runs, %d problems" % (RUNS, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
