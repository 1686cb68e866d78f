#!/usr/bin/env python3
"""Fails when a thread is made outside the places that may make one.

Work that needs a thread of its own gets it from its job: the pools (whose tasks belong
to the job that asked), a running job's start on the blocking pool, or a group's. A bare
`std::thread`, `std::jthread`, `std::async`, `pthread_create` or a detached thread in a
command's body, a slot or a feature would run outside the tree of jobs: no stop reaches
it and no join waits for it. The files below make threads of their own, each for the
reason given, and each stops and joins them as said there; any other file that makes one
fails this test.

Usage: thread_owners.py SOURCE_ROOT
"""

import pathlib
import re
import sys

# A thread made or held: the type (not a member such as std::thread::id), std::async
# with its own thread, a POSIX thread, or a detach.
MAKES_THREAD = re.compile(
    r"\bstd::j?thread\b(?!::)|std::async\s*\(\s*std::launch::async|\bpthread_create\b|"
    r"\.detach\(\)")
COMMENT = re.compile(r"//.*$", re.MULTILINE)

SANCTIONED = {
    # The pools and the runtime's bounded helpers: the threads that run jobs' work.
    "core/runtime/thread_pool.h": "the pools' threads",
    "core/runtime/thread_pool.cpp": "the pools' threads",
    "core/runtime/data_parallel_pool.h": "the data-parallel pool's threads",
    "core/runtime/held_deadline.cpp": "a deadline's timer, joined when the deadline goes",
    "core/runtime/ticker.h": "blocking work raced against a ticker, joined before it returns",
    "core/runtime/start_beside.h": "work beside its caller, waited for when the handle goes",
    # Threads counted as a job of the tree while they run.
    "core/runtime/held_threads.h": "a member's own threads, counted in a job of the tree",
    "core/mcp/http_connections.cpp": "the MCP server's loop and workers, counted as its job",
    # Threads of one call, joined before the call returns.
    "app/window/window_program.cpp": "the window's context built on a larger stack, joined",
    "app/window/window_app.cpp": "the state's end beside the main loop, joined",
    "core/ai/credits/credits_callback.cpp": "one exchange, joined before it answers",
    "core/ai/sign_in/timed_fetch.cpp": "a fetch's timer, joined before it answers",
    "core/net/service_post.cpp": "a post's stop watcher, joined before it answers",
    "core/ai/transport/exchange.cpp": "one transfer, stopped and joined by its exchange",
    "core/local/download.cpp": "a download's stop watcher, joined by the download",
    "core/scan_review/run_flags.h": "a review run's flag watcher, joined by the run",
    "core/scan_review/run_flags.cpp": "a review run's flag watcher, joined by the run",
    "core/ai/sign_in/callback_server.h": "a sign-in's callback server, stopped by its job",
    "core/ai/sign_in/callback_server.cpp": "a sign-in's callback server, stopped by its job",
    "app/scheme/body_socket.cpp": "the loop of the page's body socket, stopped by its owner",
    # Threads held by members of the state, stopped and joined by their owners.
    "core/library/study_library.h": "the library's sweeper and loader, held_threads.h's",
    "core/library/log_checkpointer.h": "the library's log checkpointer, held_threads.h's",
    "app/secrets/secret_store.h": "the credential store's probe, ended by the store's stop",
    "app/secrets/secret_store.cpp": "the credential store's probe, ended by the store's stop",
    "core/voice/alsa_host.cpp": "a microphone's capture, stopped by its capture guard",
    "core/voice/microphone.h": "a microphone's open, joined by its capture guard",
    "core/voice/microphone.cpp": "the microphone opens given up, joined by the source",
    "core/voice/speech_stream.cpp": "the speech streams, ended by their session's end",
}


def violations(root: pathlib.Path) -> list[str]:
    found: list[str] = []
    for layer in ("protocol", "core", "app"):
        for path in sorted((root / layer).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            relative = str(path.relative_to(root))
            text = COMMENT.sub("", path.read_text(encoding="utf-8", errors="replace"))
            for number, line in enumerate(text.splitlines(), start=1):
                if MAKES_THREAD.search(line) and relative not in SANCTIONED:
                    found.append(f"{relative}:{number}: a thread outside a job: {line.strip()}")
    return found


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    missing = [path for path in SANCTIONED if not (root / path).is_file()]
    found = violations(root) + [f"{path}: listed but gone" for path in missing]
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
