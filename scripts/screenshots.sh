#!/usr/bin/env bash
# Takes screenshots of the main window with a running, a failed and a completed download, in
# English and in German, for the help pages and the README. Everything runs locally: a virtual
# X server (Xvfb) with openbox, nginx on 127.0.0.1 serving a small file, a large file throttled
# so that it stays running, and nothing for the address that fails (404), and Torvik on a
# desktop of its own (temporary home, configuration, data and runtime folders). Downloads are
# added the way a user adds them: a start of Torvik with the address opens "Create new
# download" in the running program, and Return confirms it.
# Usage: scripts/screenshots.sh [path/to/Torvik [output folder]]
#   default program: build/src/ui/Torvik (else build-asan/src/ui/Torvik); output: help/screenshots
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
torvik=${1:-}
if [ -z "$torvik" ]; then
  for candidate in build/src/ui/Torvik build-asan/src/ui/Torvik; do
    [ -x "$candidate" ] && { torvik=$candidate; break; }
  done
fi
[ -n "$torvik" ] && [ -x "$torvik" ] || { echo "no Torvik program; build it first" >&2; exit 2; }
torvik=$(readlink -f "$torvik")
out=$(readlink -f "${2:-help/screenshots}")
mkdir -p "$out"

if [ -z "${TORVIK_SHOTS_INNER:-}" ]; then
  bash scripts/install-deps.sh screenshots
  export TORVIK_SHOTS_INNER=1
  exec xvfb-run -a -s "-screen 0 1000x700x24 -nolisten tcp" bash "$0" "$torvik" "$out"
fi

root=$(mktemp -d /tmp/torvik-shots-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$root"/*.out; do [ -f "$f" ] && { echo "--- $f" >&2; tail -20 "$f" >&2; }; done; exit 1; }

wait_for() { # FILE PATTERN SECONDS
  local deadline=$((SECONDS + $3))
  until grep -q -- "$2" "$1" 2>/dev/null; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.2
  done
}

# ---- nginx on a free port of 127.0.0.1 ----
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$root/nginx/tmp" "$root/site/slow"
head -c 3000000 /dev/urandom >"$root/site/handbook.pdf"
truncate -s 700M "$root/site/slow/debian-live.iso"
user_line=""
[ "$(id -u)" = 0 ] && user_line="user root;"
cat >"$root/nginx/nginx.conf" <<CONF
$user_line
daemon off;
worker_processes 1;
pid $root/nginx/nginx.pid;
error_log $root/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $root/nginx/tmp;
  proxy_temp_path $root/nginx/tmp;
  fastcgi_temp_path $root/nginx/tmp;
  uwsgi_temp_path $root/nginx/tmp;
  scgi_temp_path $root/nginx/tmp;
  server {
    listen 127.0.0.1:$port;
    root $root/site;
    location /slow/ { limit_rate 60k; }
  }
}
CONF
/usr/sbin/nginx -p "$root/nginx" -c "$root/nginx/nginx.conf" >"$root/nginx.out" 2>&1 &
pids+=("$!")
deadline=$((SECONDS + 30))
until python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null; do
  [ $SECONDS -ge $deadline ] && fail "nginx did not start"
  sleep 0.2
done
base="http://127.0.0.1:$port"

# ---- the window manager ----
openbox --sm-disable >"$root/openbox.out" 2>&1 &
pids+=("$!")
deadline=$((SECONDS + 30))
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep "window id" >/dev/null; do
  [ $SECONDS -ge $deadline ] && fail "openbox did not come up"
  sleep 0.1
done

main_window() {
  xwininfo -root -tree 2>/dev/null |
    sed -n 's/^ *\(0x[0-9a-f]*\) "Torvik": ("Torvik" "Torvik").*/\1/p' | head -n1
}

# add_url OUT URL: a second start hands the address over; Return confirms "Create new download".
add_url() {
  local before
  before=$(grep -c "Torvik: offered" "$1" || true)
  "$torvik" "$2" >"$root/second.out" 2>&1 || true
  local deadline=$((SECONDS + 30))
  until [ "$(grep -c "Torvik: offered" "$1" || true)" -gt "$before" ]; do
    [ $SECONDS -ge $deadline ] && fail "the address $2 was not handed over"
    sleep 0.1
  done
  # The dialog is the active window once it is up.
  local id="" name=""
  deadline=$((SECONDS + 30))
  while :; do
    id=$(xdotool getactivewindow 2>/dev/null || true)
    name=$( [ -n "$id" ] && xdotool getwindowname "$id" 2>/dev/null || true)
    [ -n "$name" ] && [ "$name" != "Torvik" ] && break
    [ $SECONDS -ge $deadline ] && fail "no Create new download window for $2"
    sleep 0.1
  done
  xdotool key --clearmodifiers Return
  deadline=$((SECONDS + 30))
  while xwininfo -id "$id" 2>/dev/null | grep "IsViewable" >/dev/null; do
    [ $SECONDS -ge $deadline ] && fail "Create new download stayed open for $2"
    sleep 0.1
  done
}

shoot() { # LANGUAGE-NAME FILE-SUFFIX
  local desk="$root/desk-$2"
  mkdir -p "$desk/home/Downloads" "$desk/config/torvik" "$desk/data" "$desk/runtime"
  chmod 700 "$desk/runtime"
  printf '[Settings\\View]\nLanguage:str="%s"\n[Settings\\Network]\nMaxSections:int=2\n' "$1" \
    >"$desk/config/torvik/settings"
  local log="$root/torvik-$2.out"
  HOME=$desk/home XDG_CONFIG_HOME=$desk/config XDG_DATA_HOME=$desk/data \
    XDG_RUNTIME_DIR=$desk/runtime TORVIK_TEST_REPORT=1 QT_QPA_PLATFORM=xcb \
    LANG=$3 LC_ALL=$3 \
    "$torvik" >"$log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  wait_for "$log" "Torvik: shown normal" 60 || fail "Torvik did not show its window ($1)"
  export HOME=$desk/home XDG_CONFIG_HOME=$desk/config XDG_DATA_HOME=$desk/data
  export XDG_RUNTIME_DIR=$desk/runtime QT_QPA_PLATFORM=xcb
  add_url "$log" "$base/handbook.pdf"
  add_url "$log" "$base/missing/setup.exe"
  add_url "$log" "$base/slow/debian-live.iso"
  wait_for "$log" "notice: .*handbook.pdf" 60 || fail "the small file did not complete ($1)"
  wait_for "$log" "notice: .*setup.exe" 60 || fail "the 404 did not fail ($1)"
  local id
  id=$(main_window)
  [ -n "$id" ] || fail "no main window"
  # The failed download (the second row) selected, so that the lower pane shows its log.
  xdotool windowactivate --sync "$id" 2>/dev/null || true
  xdotool mousemove --window "$id" 330 118 click 1
  # Two refreshes of the list and the speed of the running one.
  sleep 3
  xwd -id "$id" -frame -silent | xwdtopnm 2>/dev/null | pnmtopng >"$out/main-$2.png"
  echo "wrote $out/main-$2.png"
  kill -TERM "$pid"
  wait "$pid" || true
}

shoot English en C.UTF-8
shoot Deutsch de de_DE.UTF-8
