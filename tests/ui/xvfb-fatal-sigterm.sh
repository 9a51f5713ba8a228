#!/usr/bin/env bash
# The fatal start-up error box ends on SIGTERM: Torvik is started on a virtual X server with a
# window manager (openbox) and a runtime folder it cannot use (a file stands where its folder
# must be), so start-up stops with the "Fatal error" box; a SIGTERM then ends the box and the
# program, with the exit status of a failed start (1), within the test's deadline.
# Usage: xvfb-fatal-sigterm.sh path/to/Torvik   (runs itself under xvfb-run when needed)
set -euo pipefail

torvik=${1:?usage: xvfb-fatal-sigterm.sh path/to/Torvik}
torvik=$(readlink -f "$torvik")

if [ -z "${TORVIK_FATAL_INNER:-}" ]; then
  export TORVIK_FATAL_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash "$0" "$torvik"
fi

root=$(mktemp -d /tmp/torvik-fatal-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$root"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -f "$root/torvik.out" ] && { echo "--- torvik.out" >&2; cat "$root/torvik.out" >&2; }
  exit 1
}

mkdir -p "$root/home" "$root/config" "$root/data" "$root/runtime"
chmod 700 "$root/runtime"
# The program's runtime folder cannot be made: a file has its name.
echo "not a folder" >"$root/runtime/torvik"
export HOME=$root/home XDG_CONFIG_HOME=$root/config XDG_DATA_HOME=$root/data
export XDG_RUNTIME_DIR=$root/runtime QT_QPA_PLATFORM=xcb
unset SESSION_MANAGER

if command -v openbox >/dev/null; then
  openbox --sm-disable >"$root/openbox.out" 2>&1 &
  pids+=("$!")
  deadline=$((SECONDS + 30))
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep "window id" >/dev/null; do
    [ $SECONDS -ge $deadline ] && fail "openbox did not come up"
    sleep 0.1
  done
fi

"$torvik" >"$root/torvik.out" 2>&1 &
torvik_pid=$!
pids+=("$torvik_pid")

# Until the box titled "Fatal error" is on the screen. grep reads the whole listing: under pipefail
# an early exit (grep -q) would end xwininfo with SIGPIPE and fail the pipe though the box is there.
deadline=$((SECONDS + 60))
until xwininfo -root -tree 2>/dev/null | grep '"Fatal error"' >/dev/null; do
  kill -0 "$torvik_pid" 2>/dev/null || fail "Torvik ended before it showed the fatal error box"
  [ $SECONDS -ge $deadline ] && fail "no fatal error box"
  sleep 0.1
done
echo "ok - the fatal error box is shown"

kill -TERM "$torvik_pid"
deadline=$((SECONDS + 60))
while kill -0 "$torvik_pid" 2>/dev/null; do
  [ $SECONDS -ge $deadline ] && fail "the fatal error box is still there after SIGTERM"
  sleep 0.1
done
code=0
wait "$torvik_pid" || code=$?
[ "$code" = 1 ] || fail "Torvik ended with $code after SIGTERM (a failed start ends with 1)"
echo "ok - SIGTERM ends the fatal error box and the program"
