#!/usr/bin/env bash
# Starts the Torvik desktop program on a virtual X server with a desktop of its own (temporary
# home, configuration, data and runtime folders) and checks that
#   - the main window appears with its title and menus,
#   - a second start hands its URL to the first, which comes forward and opens "Create new
#     download" for it, and ends by itself,
#   - SIGTERM ends the program through its close sequence (the window placement, the download
#     groups and the downloads list are saved), also while the second start's "Create
#     download" dialog is open,
#   - "-autorun" starts without showing the window, and a later start brings it up.
# Usage: xvfb-smoke.sh path/to/Torvik   (runs itself under xvfb-run when there is no display)
set -euo pipefail

torvik=${1:?usage: xvfb-smoke.sh path/to/Torvik}
torvik=$(readlink -f "$torvik")

if [ -z "${TORVIK_SMOKE_INNER:-}" ]; then
  export TORVIK_SMOKE_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash "$0" "$torvik"
fi

root=$(mktemp -d /tmp/torvik-smoke-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$root"
}
trap cleanup EXIT

mkdir -p "$root/home" "$root/config" "$root/data" "$root/runtime" "$root/cache"
chmod 700 "$root/runtime"
export HOME=$root/home XDG_CONFIG_HOME=$root/config XDG_DATA_HOME=$root/data
export XDG_RUNTIME_DIR=$root/runtime XDG_CACHE_HOME=$root/cache
export TORVIK_TEST_REPORT=1 QT_QPA_PLATFORM=xcb
unset SESSION_MANAGER

fail() {
  echo "FAIL: $*" >&2
  for f in "$root"/*.out; do
    [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }
  done
  exit 1
}

# wait_for FILE PATTERN SECONDS: until a line of FILE matches PATTERN.
wait_for() {
  local deadline=$((SECONDS + $3))
  until grep -q -- "$2" "$1" 2>/dev/null; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}

# The map state of the main window (title "Torvik", class "Torvik"), or "none". Qt also makes
# a 1x1 leader window with the same title but without a class.
map_state() {
  local id state
  id=$(xwininfo -root -tree 2>/dev/null |
       sed -n 's/^ *\(0x[0-9a-f]*\) "Torvik": ("Torvik" "Torvik").*/\1/p' | head -n1)
  [ -n "$id" ] || { echo none; return; }
  state=$(xwininfo -id "$id" 2>/dev/null | sed -n 's/^ *Map State: *//p' | head -n1)
  echo "${state:-none}"
}

# wait_for_window TITLE SECONDS: until a window of the program with that title is viewable.
wait_for_window() {
  local deadline=$((SECONDS + $2)) id
  while :; do
    id=$(xwininfo -root -tree 2>/dev/null |
         sed -n "s/^ *\(0x[0-9a-f]*\) \"$1\": (\"Torvik\" \"Torvik\").*/\1/p" | head -n1)
    if [ -n "$id" ] && xwininfo -id "$id" 2>/dev/null | grep "Map State: IsViewable" >/dev/null; then
      return 0
    fi
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}

wait_for_map_state() {
  local deadline=$((SECONDS + $2))
  until [ "$(map_state)" = "$1" ]; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}

# wait_exit PID SECONDS: sets code to the process's exit code, or 124 when it still runs.
# (Not in a subshell: only this shell can wait for its children.)
wait_exit() {
  local deadline=$((SECONDS + $2))
  while kill -0 "$1" 2>/dev/null; do
    [ $SECONDS -ge $deadline ] && { code=124; return; }
    sleep 0.1
  done
  code=0
  wait "$1" || code=$?
}

# 1. The first start shows its window.
"$torvik" >"$root/first.out" 2>&1 &
first=$!
pids+=("$first")
wait_for "$root/first.out" "Torvik: shown normal" 60 || fail "the first start did not show its window"
grep -q "Torvik: title: Torvik" "$root/first.out" || fail "wrong window title"
grep -q "Torvik: menus: File|Edit|View|Options|Help" "$root/first.out" || fail "wrong menus"
wait_for_map_state IsViewable 30 || fail "no viewable window titled Torvik (state $(map_state))"
echo "ok - the main window appears"

# 2. A second start hands its URL over and ends; the first comes forward.
"$torvik" "http://127.0.0.1:9/file.zip" >"$root/second.out" 2>&1 &
second=$!
pids+=("$second")
wait_exit "$second" 60
[ "$code" = 0 ] || fail "the second start ended with $code"
wait_for "$root/first.out" "Torvik: raised" 30 || fail "the first instance was not raised"
wait_for "$root/first.out" "Torvik: offered 1" 30 || fail "the URL was not handed over"
grep -q "Torvik: shown" "$root/second.out" && fail "the second start showed a window"
wait_for_window "Create new download" 30 || fail "the offered URL did not open Create new download"
echo "ok - a second start raises the first, which opens Create new download, and ends"

# 3. SIGTERM runs the close sequence.
kill -TERM "$first"
wait_exit "$first" 60
[ "$code" = 0 ] || fail "the first instance ended with $code after SIGTERM"
grep -q "Torvik: closed" "$root/first.out" || fail "SIGTERM did not run the close sequence"
grep -q "^MainFrm:bin=" "$XDG_CONFIG_HOME/torvik/settings" || fail "the placement was not saved"
[ -f "$XDG_DATA_HOME/torvik/downloads.sav" ] || fail "the downloads list was not saved"
grep -q '^\[Settings\\Groups\\Other\]' "$XDG_CONFIG_HOME/torvik/settings" ||
  fail "the download groups were not saved"
echo "ok - SIGTERM ends the program through its close sequence"

# 4. "-autorun" starts hidden; another start brings the window up.
"$torvik" -autorun >"$root/autorun.out" 2>&1 &
hidden=$!
pids+=("$hidden")
wait_for "$root/autorun.out" "Torvik: shown hidden" 60 || fail "-autorun did not start"
state=$(map_state)
[ "$state" != IsViewable ] || fail "-autorun showed the window"
"$torvik" >"$root/raise.out" 2>&1 &
raiser=$!
pids+=("$raiser")
wait_exit "$raiser" 60
[ "$code" = 0 ] || fail "the start that raises ended with $code"
wait_for "$root/autorun.out" "Torvik: raised" 30 || fail "the hidden instance was not raised"
wait_for_map_state IsViewable 30 || fail "the raised window is not viewable (state $(map_state))"
kill -TERM "$hidden"
wait_exit "$hidden" 60
[ "$code" = 0 ] || fail "the -autorun instance ended with $code after SIGTERM"
echo "ok - -autorun starts hidden and a later start shows the window"
