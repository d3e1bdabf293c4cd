#!/usr/bin/env bash
# Two scripts/setup runs started together on one fresh dependency folder: both must succeed and
# leave one good cache (every stamp, no staging leftovers, a whisper-cli that runs). Not part of
# ctest (it builds whisper.cpp once, which takes minutes); run by hand after changing scripts/setup.
#   tests/deps/setup_concurrent_runs.sh            # ORVALO_SETUP_JOBS defaults to 2 here
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export ORVALO_DEPS_DIR="$tmp/deps" ORVALO_SETUP_JOBS="${ORVALO_SETUP_JOBS:-2}"
mkdir -p "$ORVALO_DEPS_DIR/tarballs"
# Tarballs already fetched elsewhere save the downloads; setup checks each one's SHA-256 anyway.
cp "$HOME/.cache/orvalo-deps/tarballs/"*.tgz "$ORVALO_DEPS_DIR/tarballs/" 2>/dev/null || true

start=$(date +%s)
"$here/scripts/setup" >"$tmp/a.log" 2>&1 & a=$!
"$here/scripts/setup" >"$tmp/b.log" 2>&1 & b=$!
ra=0; rb=0
wait "$a" || ra=$?
wait "$b" || rb=$?
fail=0
check() { if ! eval "$1"; then echo "FAIL: $2"; fail=1; fi; }
check '[ "$ra" -eq 0 ] && [ "$rb" -eq 0 ]' "both runs succeed (exit $ra and $rb)"
check 'grep -q "waiting for it to finish" "$tmp/a.log" "$tmp/b.log"' "one run waited for the other"
for d in whisper.cpp-1.9.1 onnxruntime-1.29.0 onnxruntime-node-1.27.0 silero-vad-v4; do
  check '[ -f "$ORVALO_DEPS_DIR/$d/.stamp" ]' "$d is complete"
done
check '[ -z "$(ls -A "$ORVALO_DEPS_DIR" | grep staging)" ]' "no staging folder is left"
check '"$ORVALO_DEPS_DIR/whisper.cpp-1.9.1/install/bin/whisper-cli" --help >/dev/null 2>&1' "whisper-cli runs"
check '[ -s "$ORVALO_DEPS_DIR/whisper.cpp-1.9.1/samples/jfk.wav" ]' "the speech sample is there"
check '[ -f "$ORVALO_DEPS_DIR/onnxruntime-1.29.0/include/onnxruntime_c_api.h" ]' "ONNX Runtime's headers are there"
check '[ -f "$ORVALO_DEPS_DIR/onnxruntime-node-1.27.0/lib/libonnxruntime.so.1" ]' "ONNX Runtime is there"
echo "--- run a"; cat "$tmp/a.log"; echo "--- run b"; cat "$tmp/b.log"
echo "took $(( $(date +%s) - start )) s"
[ "$fail" -eq 0 ] && echo "PASS"
exit "$fail"
