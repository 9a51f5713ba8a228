#!/usr/bin/env bash
# Runs a command on a virtual X server with the openbox window manager, as on a desktop:
# starts openbox, waits until it has taken the screen (it announces itself on the root window),
# runs the command and ends openbox again.
# Usage: xvfb-openbox.sh command [arguments...]
set -euo pipefail

if [ -z "${TORVIK_OPENBOX_INNER:-}" ]; then
  export TORVIK_OPENBOX_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash "$0" "$@"
fi

home=$(mktemp -d /tmp/torvik-openbox-XXXXXX)
HOME=$home openbox --sm-disable >"$home/openbox.log" 2>&1 &
wm=$!
cleanup() {
  kill "$wm" 2>/dev/null || true
  wait "$wm" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT

deadline=$((SECONDS + 30))
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  if [ $SECONDS -ge $deadline ]; then
    echo "openbox did not start" >&2
    cat "$home/openbox.log" >&2
    exit 1
  fi
  sleep 0.1
done
"$@"
