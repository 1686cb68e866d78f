#!/usr/bin/env bash
# Installs what is missing, builds Lumivane and starts it. Arguments go to the program.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/scripts/setup.sh"
cmake --preset default -S "$top" >/dev/null
cmake --build --preset default --target lumivane
exec "$top/build/default/app/lumivane" "$@"
