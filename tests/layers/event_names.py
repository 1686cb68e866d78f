#!/usr/bin/env python3
"""Fails when an event can reach the page under a name outside the event table.

An event is made only by events::make_event from a handle (protocol/events/event.h says
so in C++), so the table holds every name as long as the handles are declared in
protocol/events/table.h alone and each of them is a row of its `kEvents`. Outside the
table, a handle may be passed on but never made: `EventName<P> k{...}`,
`EventName<P>{...}` and the like are refused in protocol/, core/ and app/.

Usage: event_names.py SOURCE_ROOT
"""

import pathlib
import re
import sys

TABLE = "protocol/events/table.h"
SOURCES = ("*.h", "*.cpp")

# A raw or plain string literal, a character literal or a comment, as they begin.
LEXEMES = re.compile(
    r'R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|//[^\n]*|/\*.*?\*/',
    re.DOTALL)
TYPE = r"EventName\s*<[^;<>]*(?:<[^;<>]*>[^;<>]*)*>"
HANDLE = re.compile(TYPE + r'\s*(k\w+)\s*\{\s*"([^"]*)"\s*\}\s*;')
MADE = re.compile(TYPE + r"\s*(?:\w+\s*)?(?:=\s*)?[({]")
TABLE_ROWS = re.compile(r"kEvents\s*\{(.*?)\};", re.DOTALL)
ROW = re.compile(r"row\(\s*(k\w+)\s*\)")


def code(text: str, keep_literals: bool) -> str:
    """`text` without its comments, and the texts of its literals unless kept."""

    def plain(m: re.Match) -> str:
        lexeme = m.group(0)
        if lexeme.startswith("/"):
            return "\n" * lexeme.count("\n") or " "  # keeps the line numbers
        return lexeme if keep_literals else '""' + "\n" * lexeme.count("\n")

    return LEXEMES.sub(plain, text)


def table_violations(text: str) -> list[str]:
    found: list[str] = []
    handles = HANDLE.findall(text)
    declared = [name for name, _ in handles]
    rows_text = TABLE_ROWS.search(text)
    rows = ROW.findall(rows_text.group(1)) if rows_text else []
    if not handles:
        found.append(f"{TABLE}: no event handle found")
    if not rows:
        found.append(f"{TABLE}: no rows of kEvents found")
    for name in sorted(set(declared)):
        count = rows.count(name)
        if count != 1:
            found.append(f"{TABLE}: {name} is a row of kEvents {count} times, not once")
    for name in sorted(set(rows) - set(declared)):
        found.append(f"{TABLE}: the row {name} is not a handle of the table")
    return found


def made_outside(root: pathlib.Path) -> list[str]:
    found: list[str] = []
    for layer in ("protocol", "core", "app"):
        for pattern in SOURCES:
            for path in sorted((root / layer).rglob(pattern)):
                relative = str(path.relative_to(root))
                if relative == TABLE:
                    continue
                text = code(path.read_text(encoding="utf-8", errors="replace"), False)
                for match in MADE.finditer(text):
                    line = text.count("\n", 0, match.start()) + 1
                    found.append(f"{relative}:{line}: an event handle made outside {TABLE}")
    return found


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1])
    table = root / TABLE
    found = table_violations(code(table.read_text(encoding="utf-8"), True))
    found += made_outside(root)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} event name(s) outside the table", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
