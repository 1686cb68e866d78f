#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   scripts/test.sh          the optimised build
#   scripts/test.sh asan     the address and undefined-behaviour sanitizer build
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
preset=${1:-default}
"$top/scripts/setup.sh"
cmake --preset "$preset" -S "$top" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" -j "$(nproc)"
