#!/bin/sh
# Runs the web interface's Vitest suites (plain Node, no page) with the given arguments.
# Usage: tests/ui/vitest.sh <project root> [vitest arguments...]
root="$1"
shift
cd "$root/ui" || exit 1
if [ ! -x node_modules/.bin/vitest ]; then
  echo "ui/node_modules is missing: run scripts/setup" >&2
  exit 1
fi
ORVALO_CORE_SRC="$root/src" exec node_modules/.bin/vitest run --reporter=default "$@"
