#!/usr/bin/env bash
# Runs a command on the current X display with the openbox window manager managing it, so that
# windows get focus, stacking and activation as on a desktop. Starts openbox, waits (with a
# deadline) until it has taken the screen, runs the command and ends openbox again.
# Usage: xvfb-openbox.sh command [args...]   (under xvfb-run, which provides DISPLAY)
set -euo pipefail
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: run under xvfb-run" >&2; exit 2; }
command -v openbox >/dev/null || { echo "openbox is not installed" >&2; exit 2; }
config=$(mktemp -d /tmp/torvik-openbox-XXXXXX)
openbox --config-file /dev/null >"$config/openbox.log" 2>&1 &
wm=$!
cleanup() { kill "$wm" 2>/dev/null || true; wait "$wm" 2>/dev/null || true; rm -rf "$config"; }
trap cleanup EXIT
# openbox sets _NET_SUPPORTING_WM_CHECK on the root window once it manages the screen.
for _ in $(seq 1 500); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep 'window id' >/dev/null; then
    break
  fi
  kill -0 "$wm" 2>/dev/null || { cat "$config/openbox.log" >&2; exit 1; }
  sleep 0.02
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep 'window id' >/dev/null || { echo "openbox did not start" >&2; exit 1; }
"$@"
