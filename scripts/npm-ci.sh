#!/usr/bin/env bash
# Installs the npm packages of each folder given, exactly as its package-lock.json pins
# them, unless its node_modules already holds that lock. Safe to run from several
# builds at once: one folder installs under a lock.
#   scripts/npm-ci.sh FOLDER...
set -euo pipefail
for dir in "$@"; do
  want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  stamp="$dir/node_modules/.lumivane-lock-sha256"
  exec 9>"$dir/.npm-ci.lock"
  flock 9
  if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$want" ]]; then
    echo "setup: npm ci in $dir" >&2
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$want" >"$stamp"
  fi
  exec 9>&-
done
