#!/bin/sh
# Both layering checks of the tree at once (the ctest tests ModuleLayering.* run them one by one).
# Usage: tests/module_layering.sh <project root>
root="${1:-.}"
status=0
python3 "$root/tools/module_layering.py" --root "$root" cycles || status=1
python3 "$root/tools/module_layering.py" --root "$root" floors || status=1
exit $status
