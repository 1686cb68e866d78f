#!/usr/bin/env bash
# Installs the Debian packages of scripts/debian-packages.txt that are missing, then the
# npm packages of the tests' npm folders. Does nothing (and needs no network) when every
# package is already installed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$here/debian-packages.txt")

# A package that an installed one provides counts as installed (Node.js from another
# archive provides npm, and installing Debian's npm beside it would conflict).
provided=" $(dpkg-query -W -f='${db:Status-Abbrev} ${Provides}\n' 2>/dev/null |
  sed -n 's/^ii *//p' | sed -e 's/([^)]*)//g' -e 's/,/ /g' | tr -s ' \n' ' ') "

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null || true)
  [[ "$status" == ii* || "$provided" == *" $pkg "* ]] || missing+=("$pkg")
done

if [[ ${#missing[@]} -gt 0 ]]; then
  echo "setup: installing ${missing[*]}" >&2
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update
  "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The page's packages (esbuild, Cornerstone3D), the providers' SDK types that the
# request translation tests check against, the JSON-schema validator of the scan
# review's answer schema, the navigator oracles' number words, and the WebSocket server of
# the speech service stand-in.
"$here/npm-ci.sh" "$here/../ui" "$here/../tests/core/ai/sdk_types" \
  "$here/../tests/app/headless/answer_schema" "$here/../tests/core/assistant/oracles" \
  "$here/../tests/core/voice/peer"
