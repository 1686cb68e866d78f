#!/usr/bin/env bash
# Prints each C++ function defined in the given folders (or files) that is longer than a
# limit, longest first, as "file:line: name (N lines)". Counts from the line that names
# the function to the line that closes its body, as universal-ctags sees them.
#
#   tools/long_functions.sh [-n LIMIT] PATH...     (LIMIT defaults to 80)
#
# Exits 1 when it printed any function, so a check can run it as is.
set -euo pipefail

limit=80
if [[ "${1:-}" == "-n" ]]; then
  limit="$2"
  shift 2
fi
if [[ $# -eq 0 ]]; then
  echo "usage: $0 [-n LIMIT] PATH..." >&2
  exit 2
fi
if ! command -v ctags >/dev/null || ! ctags --version 2>/dev/null | grep -q 'Universal Ctags'; then
  echo "$0: needs universal-ctags (Debian package universal-ctags)" >&2
  exit 2
fi

# Kind f is a definition with a body; its end field is the line of the closing brace.
ctags -R --languages=C++ --map-C++=+.h --kinds-C++=f --fields=+ne -x \
  --_xformat='%F	%n	%{end}	%{scope}::%N' -f - "$@" |
  awk -F'\t' -v limit="$limit" '
    $3 ~ /^[0-9]+$/ {
      length_ = $3 - $2 + 1
      name = $4
      sub(/^::/, "", name)
      gsub(/__anon[0-9a-f]+::/, "", name)  # an anonymous namespace has no name to show
      sub(/::__anon[0-9a-f]+$/, "::(lambda)", name)
      if (length_ > limit) printf "%d\t%s:%d: %s (%d lines)\n", length_, $1, $2, name, length_
    }' |
  sort -t$'\t' -k1,1nr -k2 | cut -f2- | { found=0; while IFS= read -r line; do echo "$line"; found=1; done; exit $((found)); }
