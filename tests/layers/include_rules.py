#!/usr/bin/env python3
"""Fails when a source file includes against the layers' direction.

  protocol  <-  core  <-  app

protocol includes nothing of core or app, core nothing of app, and none of them anything
of tests (whose helpers, such as a tree of jobs of a test's own, are the tests'). Inside app, the base
(app/base) is what every area builds on and the top (app/top) gathers the areas: an area
never includes the top; only the shells that drive the top (app/headless, app/window)
and the program's entry (app/main.cpp) do. The base includes nothing else of app: the
state names each area's slot type by a declaration, so that no include runs back down
and a new area touches the base by one member. Two areas depend one way at most: the
other way goes through a hook that the depending area installs, or through the base.

Usage: include_rules.py SOURCE_ROOT
"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCES = ("*.h", "*.cpp")
SHELLS = {"headless", "window"}


def includes(root: pathlib.Path, path: str) -> list[str]:
    file = root / path
    if not file.is_file():
        return []
    return INCLUDE.findall(file.read_text(encoding="utf-8", errors="replace"))


def app_part(path: str) -> str | None:
    """The folder of app/ that holds `path` ('main.cpp' for the entry), or None."""
    parts = path.split("/")
    if parts[0] != "app" or len(parts) < 2:
        return None
    return parts[1]


def mutual_areas(uses: dict[tuple[str, str], str]) -> list[str]:
    """Each pair of areas that include each other, with one include each way."""
    return [
        f"the areas {a} and {b} include each other: {uses[(a, b)]}; {uses[(b, a)]}"
        for (a, b) in sorted(uses)
        if a < b and (b, a) in uses
    ]


def violations(root: pathlib.Path) -> list[str]:
    found: list[str] = []
    # (area, area it includes) -> the first such include, for the areas' directions.
    uses: dict[tuple[str, str], str] = {}
    files = sorted(
        str(p.relative_to(root))
        for layer in ("protocol", "core", "app")
        for pattern in SOURCES
        for p in (root / layer).rglob(pattern)
    )
    for path in files:
        layer = path.split("/")[0]
        for target in includes(root, path):
            target_layer = target.split("/")[0]
            if target_layer == "tests":
                # The tests' helpers (the root of a tree of jobs of a test's own among
                # them) are for the tests alone.
                found.append(f"{path}: the program includes the tests' {target}")
            elif layer == "protocol" and target_layer in ("core", "app"):
                found.append(f"{path}: the protocol layer includes {target}")
            elif layer == "core" and target_layer == "app":
                found.append(f"{path}: the core layer includes {target}")
            elif layer == "app" and target_layer == "app":
                part = app_part(path)
                target_part = app_part(target)
                if part in ("top", "main.cpp") or part in SHELLS or part == target_part:
                    continue
                if part == "base":
                    found.append(f"{path}: the base includes {target}")
                elif target_part == "top":
                    found.append(f"{path}: the area {part} includes the top's {target}")
                elif target_part != "base":
                    uses.setdefault((part, target_part), f"{path} includes {target}")
    return found + mutual_areas(uses)


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1])
    found = violations(root)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) against the layers' direction", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
