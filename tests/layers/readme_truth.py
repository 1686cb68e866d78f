#!/usr/bin/env python3
"""Fails when a module's README says something about its folder that the code does not.

Each folder of protocol/, core/ and app/ with a README is a module; its subfolders without
a README of their own belong to it. The README's "What it includes" section lists, layer by
layer, the other modules that its files include; that list must be exactly what the files
include. Its "Entry points" section must name every header directly in the folder, and
no header the folder lacks.

Usage: readme_truth.py SOURCE_ROOT
"""

import pathlib
import re
import sys

LAYERS = ("protocol", "core", "app")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SECTION = re.compile(r"^## What it includes\n(.*?)(?=^## |\Z)", re.MULTILINE | re.DOTALL)
LISTED = re.compile(r"^-\s*(protocol|core|app):\s*(.*)$", re.MULTILINE)
ENTRY = re.compile(r"^- `([^`/]+\.h)`", re.MULTILINE)


def module_files(folder: pathlib.Path, modules: set[pathlib.Path]) -> list[pathlib.Path]:
    """The sources of the module at `folder`: its own and those of subfolders it owns."""
    owned = []
    for file in folder.rglob("*"):
        if file.suffix not in (".h", ".cpp"):
            continue
        home = file.parent
        while home not in modules:
            home = home.parent
        if home == folder:
            owned.append(file)
    return owned


def included_modules(files: list[pathlib.Path], own: tuple[str, str]) -> dict[str, set[str]]:
    found: dict[str, set[str]] = {layer: set() for layer in LAYERS}
    for file in files:
        for target in INCLUDE.findall(file.read_text(encoding="utf-8", errors="replace")):
            parts = target.split("/")
            if parts[0] in LAYERS and len(parts) >= 3 and (parts[0], parts[1]) != own:
                found[parts[0]].add(parts[1])
    return found


def listed_modules(readme: str) -> dict[str, set[str]]:
    listed: dict[str, set[str]] = {layer: set() for layer in LAYERS}
    section = SECTION.search(readme)
    if section:
        for layer, names in LISTED.findall(section.group(1)):
            listed[layer] = set(re.findall(r"`([^`]+)`", names))
    return listed


def untruths(root: pathlib.Path) -> list[str]:
    readmes = sorted(p for layer in LAYERS for p in (root / layer).rglob("README.md"))
    modules = {p.parent for p in readmes}
    found: list[str] = []
    for readme_path in readmes:
        folder = readme_path.parent
        rel = folder.relative_to(root)
        if len(rel.parts) < 2:
            continue  # a layer's own README describes the layer, not a module
        readme = readme_path.read_text(encoding="utf-8")
        files = module_files(folder, modules)
        actual = included_modules(files, (rel.parts[0], rel.parts[1]))
        listed = listed_modules(readme)
        for layer in LAYERS:
            for name in sorted(listed[layer] - actual[layer]):
                found.append(f"{rel}/README.md lists {layer} `{name}`, which no file includes")
            for name in sorted(actual[layer] - listed[layer]):
                found.append(f"{rel}/README.md leaves out {layer} `{name}`, which its files include")
        headers = {f.name for f in files if f.suffix == ".h" and f.parent == folder}
        for header in sorted(headers):
            if f"`{header}`" not in readme:
                found.append(f"{rel}/README.md does not name its header {header}")
        for header in sorted(set(ENTRY.findall(readme)) - headers):
            found.append(f"{rel}/README.md names the header {header}, which its folder lacks")
    return found


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    found = untruths(pathlib.Path(sys.argv[1]))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} untrue README line(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
