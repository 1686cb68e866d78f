#!/usr/bin/env bash
# Builds the libFuzzer programs with clang 16 and runs each for SECONDS (default 60),
# starting from its seed inputs (fuzz/seeds.txt). Any crash fails the script.
#   scripts/fuzz.sh [SECONDS]
# A line of fuzz/seeds.txt: the program, a folder of seeds (relative to the repository,
# or absolute for files that a Debian package installs) and optionally the largest input
# in bytes (default 4096). A program may have several lines: it runs once, from all of them.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"  # the presets are read from the current folder
seconds=${1:-60}
scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzzers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Every seed folder of a program first, so that a program named on several lines runs once.
programs=()
declare -A max_lens
while read -r name seeds max_len; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  [[ "$seeds" == /* ]] || seeds="$top/$seeds"
  max_len=${max_len:-4096}
  if [[ -z "${max_lens[$name]:-}" ]]; then
    programs+=("$name")
    max_lens[$name]=$max_len
  elif ((max_len > max_lens[$name])); then
    max_lens[$name]=$max_len
  fi
  mkdir -p "$work/$name"
  cp -r "$seeds/." "$work/$name/"
done <fuzz/seeds.txt
for name in "${programs[@]}"; do
  echo "fuzz: $name for ${seconds}s" >&2
  "build/fuzz/fuzz/$name" -max_total_time="$seconds" -max_len="${max_lens[$name]}" \
    -artifact_prefix="$work/" "$work/$name" 2>"$work/$name.log" ||
    { tail -n 40 "$work/$name.log" >&2; exit 1; }
done
