#!/usr/bin/env bash
# Checks the answer schemas and the fake model's answers recorded in RECORD_DIR with
# a JSON Schema 2020-12 validator:
#   check.sh RECORD_DIR [SCHEMA_NAME...]  (each name given must have been recorded)
# Exits 77 (skipped) when Node.js is not installed, except under CI, where it must run.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  if [[ -n "${CI:-}" ]]; then
    echo "Node.js and npm are needed to check the answer schema" >&2
    exit 1
  fi
  echo "Node.js or npm not found: skipped" >&2
  exit 77
fi

"$here/../../../../scripts/npm-ci.sh" "$here"
node "$here/check_answers.mjs" "$here/node_modules" "$@"
