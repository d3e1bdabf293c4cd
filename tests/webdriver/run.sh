#!/bin/sh
# Runs one WebDriver test file (node --test) in a desktop of its own: a private Xvfb on a free
# display, openbox for focus, a session bus (dbus-run-session) and a fresh HOME with its own XDG
# folders, all removed afterwards. The test file starts PulseAudio, WebKitWebDriver and the
# application itself (lib/harness.mjs).
#
#   sh tests/webdriver/run.sh tests/webdriver/main_window.test.mjs
#
# Needs ORVALO_BIN (the application) and ORVALO_WEBDRIVER_ARTIFACTS (where screenshots and logs
# go); ctest sets both.
set -eu

file=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
: "${ORVALO_BIN:?ORVALO_BIN names the application to test}"
: "${ORVALO_WEBDRIVER_ARTIFACTS:?ORVALO_WEBDRIVER_ARTIFACTS names the folder for screenshots}"

# The computer's pulseaudio, else the private one scripts/setup unpacked for the tests.
command -v pulseaudio >/dev/null 2>&1 || PATH="${ORVALO_DEPS_DIR:-$HOME/.cache/orvalo-deps}/pulseaudio/bin:$PATH"
export PATH

for tool in Xvfb WebKitWebDriver dbus-run-session node xdotool; do
  command -v "$tool" >/dev/null 2>&1 || { echo "webdriver: $tool is missing (run scripts/setup)" >&2; exit 1; }
done
[ -d "$here/node_modules/webdriverio" ] || { echo "webdriver: tests/webdriver/node_modules is missing (run scripts/setup)" >&2; exit 1; }

root=$(mktemp -d "${TMPDIR:-/tmp}/orvalo-webdriver.XXXXXX")
xvfb=""
wm=""
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT INT TERM

mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/state" "$root/runtime" "$root/tmp"
chmod 700 "$root/runtime"

# The screen is 1280x1024 unless the test file asks for another with a line "// Screen: WxH".
screen=$(sed -n 's|^// Screen: \([0-9][0-9]*x[0-9][0-9]*\)$|\1|p' "$1" | head -n 1)
# Xvfb writes the display number it took to the descriptor given by -displayfd.
Xvfb -displayfd 3 -screen 0 "${screen:-1280x1024}x24" -nolisten tcp 3>"$root/display" >"$root/xvfb.log" 2>&1 &
xvfb=$!
i=0
while [ ! -s "$root/display" ]; do
  i=$((i + 1))
  if [ "$i" -gt 100 ] || ! kill -0 "$xvfb" 2>/dev/null; then
    echo "webdriver: Xvfb did not start within 10 s" >&2
    cat "$root/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done
DISPLAY=:$(head -n1 "$root/display")
export DISPLAY
export GDK_BACKEND=x11

if command -v openbox >/dev/null 2>&1; then
  openbox --sm-disable >"$root/openbox.log" 2>&1 &
  wm=$!
fi

export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache" \
  XDG_STATE_HOME="$root/state" XDG_RUNTIME_DIR="$root/runtime" TMPDIR="$root/tmp"
# A run as a user's: none of the other test switches, no outside PulseAudio.
unset ORVALO_SHELL ORVALO_TEST_HOOKS ORVALO_HEADLESS_RECORD ORVALO_SIGNAL_CONTROL ORVALO_AUTOMATION \
  WEBKIT_DISABLE_COMPOSITING_MODE WEBKIT_DISABLE_DMABUF_RENDERER PULSE_SERVER PULSE_RUNTIME_PATH \
  DBUS_SESSION_BUS_ADDRESS 2>/dev/null || true
mkdir -p "$ORVALO_WEBDRIVER_ARTIFACTS"

status=0
dbus-run-session -- node --test --test-reporter=spec "$file" || status=$?
exit "$status"
