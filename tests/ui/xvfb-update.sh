#!/usr/bin/env bash
# The whole update road on a virtual X server with a window manager, driven by keys as a user
# would: a signed update list and installer on a local HTTPS server (nginx with a CA of its
# own, trusted through SSL_CERT_FILE), then in Torvik "Help > Check for update now", "Update",
# and "Yes" to the install question. Torvik must end, the updater must wait for its lock, run
# the installer (which leaves a marker) and start Torvik again.
# A second round answers "No": the next start hands the installer to the updater and ends.
# Usage: xvfb-update.sh path/to/Torvik   (the updater is built beside it)
set -euo pipefail

torvik=$(readlink -f "${1:?usage: xvfb-update.sh path/to/Torvik}")
[ -x "$(dirname "$torvik")/updater" ] || { echo "no updater beside $torvik" >&2; exit 1; }

if [ -z "${TORVIK_UPDATE_INNER:-}" ]; then
  export TORVIK_UPDATE_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash "$0" "$torvik"
fi

root=$(mktemp -d /tmp/torvik-update-XXXXXX)
pids=()
# The programs of this run only (other tests may run Torvik at the same time): those whose
# environment names this run's runtime folder.
ours() {
  local pid
  for pid in $(pgrep -f "^$torvik\$|/updater( |\$)" || true); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -x "XDG_RUNTIME_DIR=$root/runtime" >/dev/null &&
      echo "$pid"
  done
  return 0
}
cleanup() {
  for pid in "${pids[@]}" $(ours); do kill -KILL "$pid" 2>/dev/null || true; done
  [ -f "$root/nginx.pid" ] && kill -KILL "$(cat "$root/nginx.pid")" 2>/dev/null || true
  rm -rf "$root" 2>/dev/null || { sleep 1; rm -rf "$root"; } || true
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$root"/*.out "$root"/error.log; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }; done
  exit 1
}
wait_for() { # FILE PATTERN SECONDS
  local deadline=$((SECONDS + $3))
  until grep -q -- "$2" "$1" 2>/dev/null; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}
wait_for_window() { # TITLE SECONDS: a viewable window of the program with that title
  local deadline=$((SECONDS + $2)) id
  while :; do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}
wait_gone() { # PID SECONDS
  local deadline=$((SECONDS + $2))
  while kill -0 "$1" 2>/dev/null; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}
keys() { # WINDOW KEY...: focus the window, then type the keys
  xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"
  shift
  xdotool key --clearmodifiers --delay 80 "$@"
}

mkdir -p "$root"/{home,config/torvik,data,runtime,cache,www/up,www/files,temp}
chmod 700 "$root/runtime"
export HOME=$root/home XDG_CONFIG_HOME=$root/config XDG_DATA_HOME=$root/data
export XDG_RUNTIME_DIR=$root/runtime XDG_CACHE_HOME=$root/cache
export TORVIK_TEST_REPORT=1 QT_QPA_PLATFORM=xcb
unset SESSION_MANAGER

openbox >"$root/openbox.out" 2>&1 &
pids+=($!)

# A server certificate for localhost that is its own CA.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -addext "basicConstraints=critical,CA:TRUE" \
  -keyout "$root/server.key" -out "$root/server.crt" 2>/dev/null
export SSL_CERT_FILE=$root/server.crt SSL_CERT_DIR=$root/temp

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$root/nginx.conf" <<CONF
daemon on; worker_processes 1; pid $root/nginx.pid; error_log $root/error.log warn;
events { worker_connections 64; }
http {
  access_log $root/access.log; client_body_temp_path $root/temp; proxy_temp_path $root/temp;
  fastcgi_temp_path $root/temp; uwsgi_temp_path $root/temp; scgi_temp_path $root/temp;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port ssl; server_name localhost; root $root/www;
           ssl_certificate $root/server.crt; ssl_certificate_key $root/server.key; }
}
CONF
/usr/sbin/nginx -p "$root" -c "$root/nginx.conf" -e "$root/error.log" || fail "nginx did not start"

# The release: an installer that leaves a marker, a list naming its digest, signed.
cat >"$root/www/files/torvik97.exe" <<INSTALLER
#!/bin/sh
echo installed >> "$root/marker"
INSTALLER
digest=$(sha256sum "$root/www/files/torvik97.exe" | cut -d' ' -f1)
cat >"$root/www/up/proupd.lst" <<LIST
[97]
Version=1.4
FullSize=1 KB
FullSHA256=$digest
WN1=Faster sections
[Common]
DownloadPath=https://localhost:$port/files/
LIST
openssl genpkey -algorithm ed25519 -out "$root/release.pem" 2>/dev/null
openssl pkeyutl -sign -rawin -inkey "$root/release.pem" -in "$root/www/up/proupd.lst" \
  -out "$root/www/up/proupd.lst.sig"
# nginx's worker may run as another user (when the tests run as root).
chmod 711 "$root"
chmod -R a+rX "$root/www"
public=$(openssl pkey -in "$root/release.pem" -pubout -outform DER | tail -c 32 | base64)
cat >"$XDG_CONFIG_HOME/torvik/settings" <<SETTINGS
[Settings\\Update]
URL:str="https://localhost:$port/up/"
PublicKey:str="$public"
Auto:int=0
SETTINGS

# Round 1: check, update, install now.
"$torvik" >"$root/first.out" 2>&1 &
first=$!
pids+=("$first")
wait_for "$root/first.out" "Torvik: shown normal" 60 || fail "the main window did not show"
main=$(wait_for_window Torvik 30) || fail "no main window"
keys "$main" alt+h c
dialog=$(wait_for_window Update 30) || fail "the update dialog did not open"
wait_for "$root/first.out" "Torvik: update event 6" 30 || fail "no update was offered"
keys "$dialog" alt+u
question=$(wait_for_window "Install update" 30) || fail "the install question did not come"
keys "$question" alt+y
wait_gone "$first" 60 || fail "Torvik did not end for the installation"
wait_for "$root/marker" installed 60 || fail "the updater did not run the installer"
deadline=$((SECONDS + 60))
until [ -n "$(ours | head -n1)" ] && ! kill -0 "$first" 2>/dev/null &&
      [ -n "$(for p in $(ours); do grep -q updater "/proc/$p/cmdline" 2>/dev/null || echo "$p"; done)" ]; do
  [ $SECONDS -ge $deadline ] && fail "the updater did not start Torvik again"; sleep 0.1
done
again=$(for p in $(ours); do grep -q updater "/proc/$p/cmdline" 2>/dev/null || echo "$p"; done | head -n1)
pids+=("$again")
echo "ok - Update and Yes: Torvik ends, the updater installs and starts Torvik again"
kill -TERM "$again"
wait_gone "$again" 60 || fail "the restarted Torvik did not end on SIGTERM"

# Round 2: "No" keeps the installer for the next start, which hands it over and ends.
"$torvik" >"$root/second.out" 2>&1 &
second=$!
pids+=("$second")
wait_for "$root/second.out" "Torvik: shown normal" 60 || fail "the main window did not show again"
main=$(wait_for_window Torvik 30) || fail "no main window"
keys "$main" alt+h c
dialog=$(wait_for_window Update 30) || fail "the update dialog did not open again"
wait_for "$root/second.out" "Torvik: update event 6" 30 || fail "no update was offered again"
keys "$dialog" alt+u
question=$(wait_for_window "Install update" 30) || fail "the install question did not come again"
keys "$question" alt+n
wait_for "$XDG_CONFIG_HOME/torvik/settings" '^UpdateFile:str=".*torvik97.exe"' 30 ||
  fail "No did not keep the installer for the next start"
kill -TERM "$second"
wait_gone "$second" 60 || fail "Torvik did not end on SIGTERM"
"$torvik" >"$root/third.out" 2>&1 &
third=$!
pids+=("$third")
wait_gone "$third" 60 || fail "the start with a waiting installer did not end"
deadline=$((SECONDS + 60))
until [ "$(grep -c installed "$root/marker")" -ge 2 ]; do
  [ $SECONDS -ge $deadline ] && fail "the handed-over installer did not run"; sleep 0.1
done
echo "ok - No: the next start hands the installer to the updater and ends"
# The updater has started Torvik once more: end it the orderly way.
deadline=$((SECONDS + 60))
until [ -n "$(ours)" ]; do [ $SECONDS -ge $deadline ] && break; sleep 0.1; done
for pid in $(ours); do kill -TERM "$pid" 2>/dev/null || true; done
