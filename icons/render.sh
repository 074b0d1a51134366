#!/usr/bin/env bash
# Renders the application icon (vantoria.svg) into the PNG sizes that are committed beside it:
# the hicolor sizes for installation and the 512-pixel image that the front end (and so the
# window icon) uses. Needs rsvg-convert (librsvg2-bin).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$here/hicolor"
for size in 16 24 32 48 64 128 256 512; do
  rsvg-convert --width "$size" --height "$size" --output "$here/hicolor/${size}x${size}.png" \
    "$here/vantoria.svg"
done
cp "$here/hicolor/512x512.png" "$here/../frontend/public/vantoria-icon.png"
