#!/usr/bin/env python3
"""Fails when a shared layer exports its copies of the standard library's inline members.

Exported, they take the place of the system libraries' own copies for every library
loaded after the layer: WebKit would then release its shared pointers through the
layer's code, which under the sanitizers checks the type information that WebKit was
built without, and stops the program. The shared pointer's release is the member
WebKit was seen calling; the rest of the standard library's inline members go with it.

Usage: lent_inlines.py LIBRARY...
"""

import subprocess
import sys

LENT = (
    "std::_Sp_counted_base<(__gnu_cxx::_Lock_policy)2>::_M_release()",
    "std::_Sp_counted_base<(__gnu_cxx::_Lock_policy)2>::_M_release_last_use_cold()",
)


def exported(library: str) -> set[str]:
    listing = subprocess.run(["nm", "-D", "--defined-only", "--demangle", library],
                             check=True, capture_output=True, text=True).stdout
    return {line.split(" ", 2)[2] for line in listing.splitlines() if line.count(" ") >= 2}


def main() -> int:
    failures = [f"{library} exports {name}" for library in sys.argv[1:]
                for name in sorted(exported(library) & set(LENT))]
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
