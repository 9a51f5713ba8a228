#!/usr/bin/env bash
# Renders the program icon (data/icons/torvik.svg) at the sizes desktops look for, into
# data/icons/<size>/torvik.png. Run again after changing the picture; the PNGs are committed.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v rsvg-convert >/dev/null || { echo "needs rsvg-convert (librsvg2-bin)" >&2; exit 1; }
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "data/icons/$size"
  rsvg-convert -w "$size" -h "$size" data/icons/torvik.svg -o "data/icons/$size/torvik.png"
done
