#!/usr/bin/env bash
# Builds the front end into frontend/dist: installs the locked packages when they are missing or
# older than the lock file, then runs the bundler. Usage: build_frontend.sh FRONTEND_DIR STAMP
set -euo pipefail
cd "$1"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
npm run build
touch "$2"
