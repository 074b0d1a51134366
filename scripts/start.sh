#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it, saying at each stage what it
# does: the first start builds for several minutes, a later one only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
say() { echo "start: $*"; }

say "checking the Debian packages it needs (scripts/setup.sh; installing any missing takes minutes)"
bash scripts/setup.sh
if [ -f build/build.ninja ]; then
  say "configuring the build in build/"
else
  say "configuring a new build in build/"
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
say "building the application (the first time: the front end's packages, then the C++ code," \
  "several minutes; later only what changed)"
cmake --build build -j "$(nproc)" --target vantoria
# The window needs a desktop session to open on: the build is kept for a start from one.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  say "built; no display to open the window on: neither DISPLAY nor WAYLAND_DISPLAY is set" >&2
  say "run it from a terminal of an X11 or Wayland desktop session, over ssh -X, or under xvfb-run" >&2
  exit 1
fi
say "opening the window (build/src/shell/vantoria)"
exec build/src/shell/vantoria "$@"
