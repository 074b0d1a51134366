#!/usr/bin/env bash
# The window benchmarks: the real application under Xvfb, driven through WebKitWebDriver.
# Usage: bench/window/run.sh BUILD_DIR
# VANTORIA_BENCH_PARTS=idle runs the idle benchmark alone, =scroll the scrolling of the long lists
# alone, =queue or =start parts of the queue's.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)"
export VANTORIA_BIN="$build/src/shell/vantoria"
export VANTORIA_TEST_PROGRAMS="$build/tests"
export VANTORIA_BARE_WEB_VIEW="$build/bench/bare_web_view"
unset DBUS_SESSION_BUS_ADDRESS
parts="${VANTORIA_BENCH_PARTS:-}"
if [ -z "$parts" ] || [ "$parts" = queue ] || [ "$parts" = start ]; then
  timeout 600 xvfb-run --auto-servernum --server-args="-screen 0 1920x1080x24 -nolisten tcp" \
    node "$here/queue_draw_bench.mjs"
fi
if [ -z "$parts" ] || [ "$parts" = scroll ]; then
  timeout 1500 xvfb-run --auto-servernum --server-args="-screen 0 1920x1080x24 -nolisten tcp" \
    node "$here/list_scroll_bench.mjs"
fi
# A screen that holds the large idle window too.
if [ -z "$parts" ] || [ "$parts" = idle ]; then
  timeout 1500 xvfb-run --auto-servernum --server-args="-screen 0 3840x2160x24 -nolisten tcp" \
    node "$here/idle_bench.mjs"
fi
