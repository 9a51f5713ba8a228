#!/usr/bin/env bash
# Takes the pictures of the help pages (help/images/*.png) from the real program on a virtual X
# server with a window manager, driven by keys and clicks as a user would: the download list
# with running and completed downloads from a local web server, the group dialog, the
# downloader options (Traffic usage and Monitor pages), the site explorer listing a local FTP
# folder and the Sites view. Everything runs in a scratch home folder on 127.0.0.1 and is
# removed afterwards; run it again whenever the windows change.
# Usage: scripts/help-screenshots.sh [path/to/Torvik]   (default: build/src/ui/Torvik)
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
torvik=$(readlink -f "${1:-build/src/ui/Torvik}")
[ -x "$torvik" ] || { echo "no Torvik at $torvik (build it first)" >&2; exit 1; }
images=$source/help/images

if [ -z "${TORVIK_SCREENSHOTS_INNER:-}" ]; then
  bash scripts/install-deps.sh screenshots
  export TORVIK_SCREENSHOTS_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash "$0" "$torvik"
fi

root=$(mktemp -d /tmp/torvik-help-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  [ -f "$root/nginx.pid" ] && kill -KILL "$(cat "$root/nginx.pid")" 2>/dev/null || true
  rm -rf "$root" 2>/dev/null || true
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$root"/*.out "$root"/error.log; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }; done
  import -window root "$root/failed.png" 2>/dev/null && cp "$root/failed.png" /tmp/torvik-help-failed.png &&
    echo "the screen at the failure: /tmp/torvik-help-failed.png" >&2
  exit 1
}
wait_for() { # FILE PATTERN SECONDS
  local deadline=$((SECONDS + $3))
  until grep -q -- "$2" "$1" 2>/dev/null; do [ $SECONDS -ge $deadline ] && return 1; sleep 0.1; done
}
wait_for_window() { # TITLE SECONDS: a viewable window with that title
  local deadline=$((SECONDS + $2)) id
  while :; do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}
wait_gone() { # WINDOW SECONDS
  local deadline=$((SECONDS + $2))
  while xdotool getwindowname "$1" >/dev/null 2>&1 &&
        xwininfo -id "$1" 2>/dev/null | grep "IsViewable" >/dev/null; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}
keys() { # WINDOW KEY...: focus the window, then type the keys
  xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"
  shift
  xdotool key --clearmodifiers --delay 60 "$@"
}
type_text() { # WINDOW TEXT
  xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"
  xdotool type --clearmodifiers --delay 20 "$2"
}
click() { # WINDOW X Y [BUTTON]: a click at a point of the window
  xdotool mousemove --window "$1" --sync "$2" "$3"
  xdotool click "${4:-1}"
}
pixels() { import -window "$1" -depth 8 rgb:- 2>/dev/null | sha1sum | cut -d' ' -f1; }
# The picture of a window once it has been drawn: two captures in a row alike and, when a
# reference is given, unlike the reference (the window looked like that before the keys).
settled() { # WINDOW [REFERENCE] SECONDS
  local window=$1 reference=${2:-} deadline=$((SECONDS + $3)) last="" now
  while :; do
    now=$(pixels "$window")
    [ -n "$now" ] && [ "$now" = "$last" ] && [ "$now" != "$reference" ] && return 0
    last=$now
    [ $SECONDS -ge $deadline ] && return 1
  done
}
changed() { # WINDOW REFERENCE SECONDS: the window no longer looks like the reference
  local deadline=$((SECONDS + $3))
  until [ "$(pixels "$1")" != "$2" ]; do [ $SECONDS -ge $deadline ] && return 1; done
}
shoot() { # WINDOW NAME
  import -window "$1" +set date:create +set date:modify -define png:exclude-chunks=date,time \
    "$images/$2.png" || fail "capture of $2"
  echo "ok - help/images/$2.png ($(identify -format '%wx%h' "$images/$2.png"))"
}

mkdir -p "$images" "$root"/{home,config/torvik,data,runtime,cache,temp,www/files,ftp/pub}
chmod 700 "$root/runtime"
export HOME=$root/home XDG_CONFIG_HOME=$root/config XDG_DATA_HOME=$root/data
export XDG_RUNTIME_DIR=$root/runtime XDG_CACHE_HOME=$root/cache
export TORVIK_TEST_REPORT=1 QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0
unset SESSION_MANAGER XDG_CURRENT_DESKTOP

openbox >"$root/openbox.out" 2>&1 &
disown
pids+=($!)

# The files: small ones finish at once, large ones come slowly and stay running.
for name in concert-recording.mp3 holiday-2026.mpg; do head -c 400000 /dev/urandom >"$root/www/files/$name"; done
for name in debian-12-netinst.iso office-suite-7.6.tar.xz; do head -c 200000000 /dev/zero >"$root/www/files/$name"; done
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$root/nginx.conf" <<CONF
daemon on; worker_processes 1; pid $root/nginx.pid; error_log $root/error.log warn;
events { worker_connections 64; }
http {
  access_log off; client_body_temp_path $root/temp; proxy_temp_path $root/temp;
  fastcgi_temp_path $root/temp; uwsgi_temp_path $root/temp; scgi_temp_path $root/temp;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port; root $root/www;
           location ~ \.(iso|xz)\$ { limit_rate 120k; } }
}
CONF
chmod 711 "$root"
chmod -R a+rX "$root/www" "$root/ftp"
/usr/sbin/nginx -p "$root" -c "$root/nginx.conf" -e "$root/error.log" || fail "nginx did not start"

# A folder on a local FTP server for the site explorer.
mkdir -p "$root/ftp/pub/"{images,releases,docs}
head -c 700000 /dev/urandom >"$root/ftp/pub/releases/torvik-1.2.tar.gz"
head -c 90000 /dev/urandom >"$root/ftp/pub/docs/manual.pdf"
head -c 3000000 /dev/urandom >"$root/ftp/pub/images/desktop.iso"
printf 'Mirror of the release files.\n' >"$root/ftp/pub/README"
head -c 1200000 /dev/urandom >"$root/ftp/pub/backup-2026-12.zip"
ftp_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
/usr/bin/python3 -m pyftpdlib -D -i 127.0.0.1 -p "$ftp_port" -d "$root/ftp" >"$root/ftp.out" 2>&1 &
disown
pids+=($!)
wait_for "$root/ftp.out" "starting FTP server" 30 || fail "the FTP server did not start"

# The main window at a size that suits the pages.
cat >"$XDG_CONFIG_HOME/torvik/settings" <<SETTINGS
[Settings\\Update]
Auto:int=0
SETTINGS

"$torvik" >"$root/torvik.out" 2>&1 &
disown
torvik_pid=$!
pids+=("$torvik_pid")
wait_for "$root/torvik.out" "Torvik: shown normal" 60 || fail "the main window did not show"
main=$(wait_for_window Torvik 30) || fail "no main window"
xdotool windowsize --sync "$main" 1000 620 2>/dev/null || xdotool windowsize "$main" 1000 620
xdotool windowmove "$main" 20 20

# 1. Downloads handed over as a browser would, each confirmed in "Create new download".
for name in concert-recording.mp3 holiday-2026.mpg debian-12-netinst.iso office-suite-7.6.tar.xz; do
  "$torvik" "http://127.0.0.1:$port/files/$name" >>"$root/second.out" 2>&1
  dialog=$(wait_for_window "Create new download" 30) || fail "no Create new download for $name"
  keys "$dialog" Return
  wait_gone "$dialog" 30 || fail "Create new download stayed open for $name"
done
found() { find "$HOME" -name "$1*" -size +"$2" 2>/dev/null | head -n1; }
deadline=$((SECONDS + 120))
until [ -n "$(found concert-recording.mp3 300k)" ] && [ -n "$(found holiday-2026.mpg 300k)" ] &&
      [ -n "$(found debian-12-netinst.iso 400k)" ] && [ -n "$(found office-suite-7.6.tar.xz 400k)" ]; do
  [ $SECONDS -ge $deadline ] && fail "the downloads did not get going"; sleep 0.2
done
# Select a running download, so that the lower pane shows its log.
before=$(pixels "$main")
click "$main" 500 140
changed "$main" "$before" 20 || fail "the click selected nothing"
shoot "$main" main-window

# 2. The group dialog: "Create new group" from the menu of the groups tree.
before=$(import -window root -depth 8 rgb:- | sha1sum)
click "$main" 160 120 3
deadline=$((SECONDS + 20))
until [ "$(import -window root -depth 8 rgb:- | sha1sum)" != "$before" ]; do
  [ $SECONDS -ge $deadline ] && fail "the groups tree menu did not open"
done
xdotool key --clearmodifiers n
group=$(wait_for_window "Create a new group" 30) || fail "the group dialog did not open"
type_text "$group" "Disc images"
keys "$group" Tab Tab Tab
type_text "$group" "iso img"
settled "$group" "" 20 || fail "the group dialog did not settle"
shoot "$group" group-dialog
keys "$group" Escape
wait_gone "$group" 20 || fail "the group dialog stayed open"

# 3. The downloader options: the Traffic usage page, then the Monitor page.
keys "$main" ctrl+o
options=$(wait_for_window "Downloader options" 30) || fail "the downloader options did not open"
settled "$options" "" 20 || fail "the downloader options did not settle"
shoot "$options" downloader-options
# The Monitor page is the third tab.
before=$(pixels "$options")
click "$options" 252 25
settled "$options" "$before" 20 || fail "the downloader options did not change to the Monitor page"
settled "$options" "" 20 || fail "the Monitor page did not settle"
shoot "$options" monitor-page
keys "$options" Escape
wait_gone "$options" 20 || fail "the downloader options stayed open"

# 4. The site explorer listing the FTP folder.
keys "$main" alt+3
click "$main" 400 75
keys "$main" ctrl+a
type_text "$main" "ftp://127.0.0.1:$ftp_port/pub/"
before=$(pixels "$main")
keys "$main" Return
deadline=$((SECONDS + 30))
until grep -Eq -- '-> 226 ' "$root/ftp.out"; do
  [ $SECONDS -ge $deadline ] && fail "the site explorer did not list the folder"; sleep 0.1
done
settled "$main" "$before" 30 || fail "the site explorer did not show the folder"
shoot "$main" site-explorer

# 5. The Sites view with two sites of the user's and the download server's temporary one.
keys "$main" alt+4
for site in "files.example.org" "ftp.example.net"; do
  keys "$main" ctrl+i
  sheet=$(wait_for_window "New site" 30) || fail "the site sheet did not open"
  click "$sheet" 163 57
  type_text "$sheet" "$site"
  if [ "$site" = files.example.org ]; then
    # "Limit connections to" 4.
    click "$sheet" 29 182
    click "$sheet" 200 182
    keys "$sheet" ctrl+a 4
  fi
  keys "$sheet" Return
  wait_gone "$sheet" 20 || fail "the site sheet stayed open for $site"
done
settled "$main" "" 20 || true
shoot "$main" sites-view

kill -TERM "$torvik_pid"
deadline=$((SECONDS + 60))
while kill -0 "$torvik_pid" 2>/dev/null; do
  [ $SECONDS -ge $deadline ] && fail "Torvik did not end on SIGTERM"; sleep 0.1
done
echo "ok - all help pictures taken"
