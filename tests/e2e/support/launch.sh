#!/bin/sh
# Stands between WebKitWebDriver and the app: records when the process started, its pid and its
# exit code, so that the tests can time the start and check how the process ended.
# E2E_RUN_DIR and VANTORIA_BIN come from the harness through the driver's environment.
date +%s%3N > "$E2E_RUN_DIR/started_ms"
"$VANTORIA_BIN" "$@" &
child=$!
echo "$child" > "$E2E_RUN_DIR/pid"
trap 'kill -TERM "$child" 2>/dev/null' TERM INT
wait "$child"
code=$?
# A trapped signal ends the first wait early; the second one collects the real status.
if kill -0 "$child" 2>/dev/null; then
  wait "$child"
  code=$?
fi
echo "$code" > "$E2E_RUN_DIR/exit_code"
exit "$code"
