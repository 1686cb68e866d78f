#!/usr/bin/env bash
# Builds the libFuzzer programs with clang 16 and runs each for SECONDS (default 60),
# starting from its seed inputs (fuzz/seeds.txt). Any crash fails the script.
#   scripts/fuzz.sh [SECONDS]
# A line of fuzz/seeds.txt: the program, a folder of seeds (relative to the repository,
# or absolute for files that a Debian package installs) and optionally the largest input
# in bytes (default 4096).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
"$top/scripts/setup.sh"
cmake --preset fuzz -S "$top" >/dev/null
cmake --build --preset fuzz --target fuzzers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
while read -r name seeds max_len; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  [[ "$seeds" == /* ]] || seeds="$top/$seeds"
  max_len=${max_len:-4096}
  mkdir -p "$work/$name"
  cp -r "$seeds/." "$work/$name/"
  echo "fuzz: $name for ${seconds}s" >&2
  "$top/build/fuzz/fuzz/$name" -max_total_time="$seconds" -max_len="$max_len" \
    -artifact_prefix="$work/" "$work/$name" 2>"$work/$name.log" ||
    { tail -n 40 "$work/$name.log" >&2; exit 1; }
done <"$top/fuzz/seeds.txt"
