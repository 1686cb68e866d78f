#!/usr/bin/env python3
"""Checks that each FILE compiles as the fuzz preset compiles it (clang 16, its macros and
flags), without generating code: its command from the preset's compile_commands.json,
less the launcher and the outputs, with -fsyntax-only. Seconds, where the object file
with the fuzzers' instrumentation takes minutes on two cores.

    clang_syntax_check.py BUILD_DIR FILE...
"""
import json
import os
import shlex
import subprocess
import sys

build, files = sys.argv[1], sys.argv[2:]
with open(os.path.join(build, "compile_commands.json")) as f:
    commands = {os.path.realpath(entry["file"]): entry for entry in json.load(f)}
failed = False
for name in files:
    entry = commands.get(os.path.realpath(name))
    if entry is None:
        sys.exit(f"clang_syntax_check: {name} is not compiled by the preset in {build}")
    words = shlex.split(entry["command"])
    if os.path.basename(words[0]) == "ccache":
        words = words[1:]
    kept, skip = [], False
    for word in words:
        if skip:
            skip = False
        elif word in ("-o", "-MT", "-MF"):
            skip = True
        elif word not in ("-c", "-MD"):
            kept.append(word)
    result = subprocess.run(kept + ["-fsyntax-only"], cwd=entry["directory"])
    print(f"clang_syntax_check: {name}: {'ok' if result.returncode == 0 else 'FAILED'}")
    failed = failed or result.returncode != 0
sys.exit(1 if failed else 0)
