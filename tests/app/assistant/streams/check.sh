#!/usr/bin/env bash
# Feeds scripted streams to the providers' official SDK stream readers: the chat tests'
# own, or those of the folder given (as recorded by a test's fake server):
#   check.sh [STREAMS_DIR]
# Exits 77 (skipped) when Node.js is not installed, except under CI, where it must run.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
sdk="$here/../../../core/ai/sdk_types"

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  if [[ -n "${CI:-}" ]]; then
    echo "Node.js and npm are needed to check the scripted streams" >&2
    exit 1
  fi
  echo "Node.js or npm not found: skipped" >&2
  exit 77
fi

"$here/../../../../scripts/npm-ci.sh" "$sdk"
node "$here/accept_streams.mjs" "$sdk/node_modules" "${1:-$here}"
