#!/usr/bin/env bash
# Installs what is missing, builds Lumivane and opens its window. Arguments go to the
# program. lumivane-headless (built beside it) drives the same program without a window,
# from JSON lines on standard input.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/scripts/setup.sh"
(cd "$top" && cmake --preset default >/dev/null &&
  cmake --build --preset default --target lumivane lumivane-headless)
exec "$top/build/default/app/lumivane" "$@"
