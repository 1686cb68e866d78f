"""The resident memory of a start of the program and of its web process, sampled while it
runs: each one's peak, and the web process's resident memory when the page logs a mark
(a line "lumivane-test: <mark>" on standard error) and its peak since the mark before, so
that what came after a mark is told apart from what the page held before, and the peak of
one stage from those of earlier and later ones. Resident memory counts the pages each
process has in memory, its own and those it shares (the libraries' code, shared memory
with the program); on a software GL renderer, WebGL's textures are the web process's own."""

import os
import threading
import time

LOG_PREFIX = "lumivane-test: "
SAMPLE_S = 0.01


def resident_kib(pid, field="VmRSS"):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def descendants(pid):
    """The processes below `pid`, by /proc's parent links."""
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    parents[int(name)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    found, frontier = [], [pid]
    while frontier:
        parent = frontier.pop()
        children = [p for p, q in parents.items() if q == parent]
        found += children
        frontier += children
    return found


def command_of(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


class MemoryWatch:
    """Samples the program (`pid`) and its web process until stopped; `mark(name)` keeps
    the web process's resident memory at that moment and its peak since the mark before."""

    def __init__(self, pid):
        self.pid = pid
        self.app_peak = self.web_peak = 0
        self.marks = {}
        self._since_mark = 0  # the web process's peak since the last mark
        self._lock = threading.Lock()
        self._web = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _web_pid(self):
        if self._web is None or resident_kib(self._web) is None:
            self._web = next((p for p in descendants(self.pid) if command_of(p).startswith("WebKitWebProces")), None)
        return self._web

    def _run(self):
        while not self._stop.is_set():
            app = resident_kib(self.pid)
            web = self._web_pid()
            web_now = resident_kib(web) if web else None
            with self._lock:
                self.app_peak = max(self.app_peak, app or 0)
                self.web_peak = max(self.web_peak, web_now or 0)
                self._since_mark = max(self._since_mark, web_now or 0)
            time.sleep(SAMPLE_S)

    def mark(self, name):
        """Keeps the web process's resident memory now and its peak since the last mark."""
        web = self._web_pid()
        now = resident_kib(web) or 0 if web else 0
        with self._lock:
            self.marks[name] = {"now": now, "peak": max(self._since_mark, now)}
            self._since_mark = now

    def stop(self):
        self._stop.set()
        self._thread.join()
        return {"app_peak_mib": self.app_peak / 1024, "web_peak_mib": self.web_peak / 1024,
                "marks_mib": {k: {"now": v["now"] / 1024, "peak": v["peak"] / 1024} for k, v in self.marks.items()}}
