#!/usr/bin/env bash
# End-to-end tests: the real window under Xvfb, driven through WebKitWebDriver.
# Usage: tests/e2e/run.sh BUILD_DIR   (the screenshot goes to BUILD_DIR/e2e-artifacts/)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)"
export VANTORIA_BIN="$build/src/shell/vantoria"
export E2E_ARTIFACTS="$build/e2e-artifacts"
# The fake Google servers and the stand-in browser (a build with tests ON).
export VANTORIA_TEST_PROGRAMS="$build/tests"
for program in "$VANTORIA_BIN" "$VANTORIA_TEST_PROGRAMS"/{fake_google,fake_browser}; do
  [ -x "$program" ] || { echo "e2e: no executable at $program" >&2; exit 1; }
done
# Without a session bus the app keeps its key in a file and never asks a real keyring.
unset DBUS_SESSION_BUS_ADDRESS
mkdir -p "$E2E_ARTIFACTS"
# The window is centred on this screen; the tests read its size from the X server.
# Every wait inside a test has its own deadline; these two bounds only end a run that hangs. Node's
# test timeout covers a whole file here, whose several windows take minutes on a busy machine.
exec timeout 1200 xvfb-run --auto-servernum --server-args="-screen 0 1920x1080x24 -nolisten tcp" \
  node --test --test-concurrency=1 --test-timeout=400000 "$here"/*.test.mjs
