"""A start of the real program with a test script, on a fresh data folder (each start is a
first start, with its notice), and the one result its script reports. With
`keep_shader_cache`, the GL driver's shader cache stays in WORK from one start to the next,
as it stays in a user's cache folder from one run of the program to the next; without it,
each start compiles its shaders anew, as on the computer's first run."""

import json
import os
import shutil
import subprocess


def run_test_start(program, test_script, work, keep_shader_cache=False):
    for folder in ("data", "xdg-data", "xdg-cache"):
        shutil.rmtree(os.path.join(work, folder), ignore_errors=True)
    env = dict(os.environ, LUMIVANE_DATA_DIR=os.path.join(work, "data"), LUMIVANE_SECRETS="file",
               XDG_DATA_HOME=os.path.join(work, "xdg-data"), XDG_CACHE_HOME=os.path.join(work, "xdg-cache"))
    if keep_shader_cache:
        env["MESA_SHADER_CACHE_DIR"] = os.path.join(work, "shader-cache")
    done = subprocess.run([program, "--test-script", test_script, "--test-screenshot",
                           os.path.join(work, "bench.png")], capture_output=True, text=True,
                          env=env, timeout=600)
    lines = [l for l in done.stdout.splitlines() if l.startswith("lumivane-test: ")]
    assert done.returncode == 0 and len(lines) == 1, (done.stdout, done.stderr)
    out = json.loads(lines[0][len("lumivane-test: "):])
    assert "error" not in out, out
    return out


def write_test_script(path, settings, script):
    """Writes the script a start runs: `LUMIVANE_TEST` (the settings), the helpers, the bench's script."""
    with open(path, "w") as f:
        f.write("const LUMIVANE_TEST = %s;\n" % json.dumps(settings))
        for part in (os.path.join(os.path.dirname(__file__), "test_helpers.js"), script):
            with open(part) as body:
                f.write(body.read() + "\n")
