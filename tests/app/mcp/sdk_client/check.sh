#!/usr/bin/env bash
# Drives the MCP server of the headless program with the official MCP SDK client:
#   check.sh LUMIVANE_HEADLESS
# Exits 77 (skipped) when Node.js is not installed, except under CI, where it must run.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  if [[ -n "${CI:-}" ]]; then
    echo "Node.js and npm are needed to run the MCP SDK client" >&2
    exit 1
  fi
  echo "Node.js or npm not found: skipped" >&2
  exit 77
fi

"$here/../../../../scripts/npm-ci.sh" "$here"
node "$here/sdk_client_test.mjs" "$1"
