#!/usr/bin/env bash
# Builds the web interface into ui/dist for the asset table: installs the npm packages first when
# ui/node_modules does not match package-lock.json (the same check scripts/setup makes), then runs
# `npm run build`. Called by the build only when a file of the interface changed.
set -euo pipefail
ui="$1"
stamp="$ui/node_modules/.orvalo-lock-sha"
want="$(sha256sum "$ui/package-lock.json" | cut -d' ' -f1)"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "build_ui: installing the web interface's npm packages" >&2
  (cd "$ui" && npm ci --silent --no-audit --no-fund >/dev/null)
  echo "$want" > "$stamp"
fi
cd "$ui" && npm run --silent build >/dev/null
