#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ suite in a normal build and again
# under AddressSanitizer + UndefinedBehaviorSanitizer, then the end-to-end run of the real window.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

echo "== normal build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 600

echo "== front-end tests"
(cd frontend && npm test)

echo "== sanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTORIA_SANITIZE=ON \
  -DVANTORIA_BUILD_SHELL=OFF -DVANTORIA_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 900

if [ -x tests/e2e/run.sh ]; then
  echo "== end to end"
  tests/e2e/run.sh build
fi
