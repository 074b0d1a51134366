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
# Every wait inside a test has its own deadline, which only a hang reaches (HANG_MS in
# support/webdriver.mjs), so a file has no time limit of its own: how long its windows take is the
# machine's business. The outer bound only ends a run that hangs outside every wait; the whole
# suite takes some 4 to 8 minutes, on eight cores or pinned to two alike.
exec timeout 5400 xvfb-run --auto-servernum --server-args="-screen 0 1920x1080x24 -nolisten tcp" \
  node --test --test-concurrency=1 "$here"/*.test.mjs
