"""A start of the real program with a test script, on a fresh data folder (each start is a
first start, with its notice), and the one result its script reports. With
`keep_shader_cache`, the GL driver's shader cache stays in WORK from one start to the next,
as it stays in a user's cache folder from one run of the program to the next; without it,
each start compiles its shaders anew, as on the computer's first run."""

import json
import os
import shutil
import subprocess
import threading

from process_memory import LOG_PREFIX, MemoryWatch


def run_test_start(program, test_script, work, keep_shader_cache=False, memory=False):
    """With `memory`, the result's "_memory" holds the peaks of the program's and of its web
    process's resident memory, and the web process's at each mark the page logged."""
    for folder in ("data", "xdg-data", "xdg-cache"):
        shutil.rmtree(os.path.join(work, folder), ignore_errors=True)
    env = dict(os.environ, LUMIVANE_DATA_DIR=os.path.join(work, "data"), LUMIVANE_SECRETS="file",
               XDG_DATA_HOME=os.path.join(work, "xdg-data"), XDG_CACHE_HOME=os.path.join(work, "xdg-cache"))
    if keep_shader_cache:
        env["MESA_SHADER_CACHE_DIR"] = os.path.join(work, "shader-cache")
    command = [program, "--test-script", test_script, "--test-screenshot", os.path.join(work, "bench.png")]
    if not memory:
        done = subprocess.run(command, capture_output=True, text=True, env=env, timeout=600)
        return read_result(done.returncode, done.stdout, done.stderr)
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    watch = MemoryWatch(child.pid)
    errors = []

    def drain():
        for line in child.stderr:
            errors.append(line)
            if line.startswith(LOG_PREFIX):
                watch.mark(line[len(LOG_PREFIX):].strip())

    reader = threading.Thread(target=drain)
    reader.start()
    stdout = child.stdout.read()
    child.wait(timeout=600)
    reader.join()
    out = read_result(child.returncode, stdout, "".join(errors))
    out["_memory"] = watch.stop()
    return out


def read_result(returncode, stdout, stderr):
    lines = [l for l in stdout.splitlines() if l.startswith(LOG_PREFIX)]
    assert returncode == 0 and len(lines) == 1, (stdout, stderr)
    out = json.loads(lines[0][len(LOG_PREFIX):])
    assert "error" not in out, out
    return out


def write_test_script(path, settings, script):
    """Writes the script a start runs: `LUMIVANE_TEST` (the settings), the helpers, the bench's script."""
    with open(path, "w") as f:
        f.write("const LUMIVANE_TEST = %s;\n" % json.dumps(settings))
        for part in (os.path.join(os.path.dirname(__file__), "test_helpers.js"), script):
            with open(part) as body:
                f.write(body.read() + "\n")
