#!/bin/sh
# Fails when two modules include each other, as the team's module-cycles tool (kept beside the
# checkout, in ../shared/tools) counts them; skipped (77) where the tool is not there.
# Usage: tests/module_layering.sh <project root>
root="$1"
tool="$root/../shared/tools/module-cycles"
[ -f "$tool" ] || { echo "module-cycles not found beside the checkout: skipped"; exit 77; }
cd "$root" || exit 1
count=$(python3 "$tool" --count) || exit 1
echo "$count pairs of modules include each other"
[ "$count" = 0 ] && exit 0
python3 "$tool"
exit 1
