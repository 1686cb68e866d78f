#!/usr/bin/env bash
# Checks the translated request bodies against the providers' SDK request types:
#   check.sh WRITE_REQUESTS OUT_DIR
# Exits 77 (skipped) when Node.js is not installed, except under CI, where it must run.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
write_requests=$1
out=$2

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  if [[ -n "${CI:-}" ]]; then
    echo "Node.js and npm are needed to check the request types" >&2
    exit 1
  fi
  echo "Node.js or npm not found: skipped" >&2
  exit 77
fi

"$here/../../../../scripts/npm-ci.sh" "$here"
mkdir -p "$out"
ln -sfn "$here/node_modules" "$out/node_modules"
cp "$here/tsconfig.json" "$here/extensions.ts" "$out/"
"$write_requests" "$out/requests.ts"
node "$here/node_modules/typescript/bin/tsc" -p "$out/tsconfig.json"
echo "the translated requests match the SDK request types"
