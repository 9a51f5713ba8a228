#!/usr/bin/env bash
# Builds the Debian package in a clean folder, installs it with apt-get (which pulls in the
# dependencies the package declares), checks it with lintian, desktop-file-validate and
# appstreamcli, starts the installed Torvik under a virtual X server with a window manager
# (its window shows and a download from a local web server completes), runs
# `torvik-get --version`, and removes the package again (the user's files stay).
# Usage: scripts/package-test.sh   (as root or with sudo; installs what it needs)
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
bash scripts/install-deps.sh package

work=$(mktemp -d /tmp/torvik-package-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq torvik >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$work"/*.out; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }; done; exit 1; }
wait_for() { # FILE PATTERN SECONDS
  local deadline=$((SECONDS + $3))
  until grep -q -- "$2" "$1" 2>/dev/null; do [ $SECONDS -ge $deadline ] && return 1; sleep 0.2; done
}

# 1. The package, built from the committed sources only.
git -C "$source" archive --format=tar --prefix=source/ HEAD | tar -x -C "$work"
cmake -S "$work/source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX=/usr -DTORVIK_BUILD_TESTS=OFF >"$work/configure.out"
cmake --build "$work/build" -j "${TORVIK_JOBS:-$(nproc)}" >"$work/build.out" || fail "the build failed"
(cd "$work/build" && cpack -G DEB >"$work/cpack.out") || fail "cpack failed"
deb=$(ls "$work"/build/torvik_*.deb)
echo "ok - built $(basename "$deb")"
dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ */  depends: /'

# 2. The checks of the Debian and freedesktop tools.
lintian --fail-on error --suppress-tags-from-file /dev/null "$deb" >"$work/lintian.out" 2>&1 ||
  fail "lintian reports errors: $(grep '^E:' "$work/lintian.out" | head -n 5)"
echo "ok - lintian: no errors ($(grep -c '^W:' "$work/lintian.out" || true) warnings)"

# 3. Installed with its dependencies.
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/install.out" 2>&1 ||
  fail "apt-get could not install the package"
desktop-file-validate /usr/share/applications/torvik.desktop || fail "desktop entry"
appstreamcli validate --no-net /usr/share/metainfo/io.github.torvik.Torvik.metainfo.xml >/dev/null ||
  fail "AppStream metainfo"
[ -x /usr/libexec/torvik/updater ] || fail "no updater in /usr/libexec/torvik"
torvik-get --version | tee "$work/version.out"
grep -q "1.2" "$work/version.out" || fail "torvik-get --version"
echo "ok - installed; torvik-get answers"

# The browser bridge for every user: the extension's files, and host manifests where the
# browsers read system hosts, the same as "Torvik --install-browser-bridge" writes for one user.
host=torvik_native_host.json
for f in chromium/manifest.json firefox/manifest.json; do
  python3 -m json.tool /usr/share/torvik/browser/$f >/dev/null || fail "extension file $f"
done
dpkg-deb -c "$deb" >"$work/contents.out"
mkdir -p "$work/bridge/home/.mozilla" "$work/bridge/config/chromium"
HOME=$work/bridge/home XDG_CONFIG_HOME=$work/bridge/config /usr/bin/Torvik --install-browser-bridge \
  >"$work/bridge.out" 2>&1 || fail "Torvik --install-browser-bridge"
for pair in "/etc/chromium/native-messaging-hosts:$work/bridge/config/chromium/NativeMessagingHosts" \
            "/usr/lib/mozilla/native-messaging-hosts:$work/bridge/home/.mozilla/native-messaging-hosts"; do
  system=${pair%%:*}/$host user=${pair#*:}/$host
  grep -q " \.$system\$" "$work/contents.out" || fail "$system is not in the package"
  python3 -m json.tool "$system" >/dev/null || fail "$system is not valid JSON"
  [ -x "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["path"])' "$system")" ] ||
    fail "$system names no installed program"
  cmp "$system" "$user" || fail "$system differs from the manifest written for one user"
done
dpkg-deb -e "$deb" "$work/control"
grep -qx /etc/chromium/native-messaging-hosts/$host "$work/control/conffiles" || fail "conffiles"
echo "ok - the browser bridge's extension and host manifests are installed for every user"

# 4. The installed desktop program on a virtual X server: its window, and one download.
mkdir -p "$work"/{home,config,data,runtime,www}
chmod 700 "$work/runtime"
head -c 3000000 /dev/urandom >"$work/www/sample.bin"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/www" >"$work/http.out" 2>&1 &
pids+=($!)
cat >"$work/desktop.sh" <<DESKTOP
set -e
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
export XDG_RUNTIME_DIR=$work/runtime TORVIK_TEST_REPORT=1 QT_QPA_PLATFORM=xcb
unset SESSION_MANAGER
openbox >"$work/openbox.out" 2>&1 &
/usr/bin/Torvik >"$work/torvik.out" 2>&1 &
torvik=\$!
deadline=\$((SECONDS + 60))
until grep -q "Torvik: shown normal" "$work/torvik.out"; do
  [ \$SECONDS -ge \$deadline ] && { echo "no main window"; exit 1; }; sleep 0.2
done
# A second start hands the address to the running program, as a browser or a script would.
/usr/bin/Torvik "http://127.0.0.1:$port/sample.bin" >"$work/second.out" 2>&1
deadline=\$((SECONDS + 60))
until id=\$(xdotool search --onlyvisible --name "^Create new download\\\$" 2>/dev/null | head -n1) && [ -n "\$id" ]; do
  [ \$SECONDS -ge \$deadline ] && { echo "no Create new download window"; exit 1; }; sleep 0.2
done
xdotool windowactivate --sync "\$id" 2>/dev/null || true
xdotool key --clearmodifiers Return
deadline=\$((SECONDS + 120))
until f=\$(find "$work/home" -name sample.bin 2>/dev/null | head -n1) && [ -n "\$f" ] && cmp -s "\$f" "$work/www/sample.bin"; do
  [ \$SECONDS -ge \$deadline ] && { echo "the download did not complete"; exit 1; }; sleep 0.2
done
kill -TERM \$torvik
wait \$torvik
DESKTOP
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash "$work/desktop.sh" >"$work/desktop.out" 2>&1 ||
  fail "the installed Torvik: $(tail -n 1 "$work/desktop.out")"
grep -q "Torvik: shown normal" "$work/torvik.out" || fail "the installed Torvik showed no window"
cmp "$work/www/sample.bin" "$(find "$work/home" -name sample.bin | head -n1)" || fail "the file differs"
echo "ok - the installed Torvik shows its window and completes a download"

# 5. Removing the package leaves the user's files.
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq torvik >"$work/remove.out" 2>&1 ||
  fail "apt-get remove"
[ ! -e /usr/bin/Torvik ] || fail "Torvik is still installed"
[ -f "$work/config/torvik/settings" ] || fail "the user's settings went with the package"
echo "ok - removed; the user's settings stay"
# The host manifests are configuration files: they stay after a removal and go with a purge.
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq torvik >"$work/purge.out" 2>&1 ||
  fail "apt-get purge"
[ ! -e /etc/chromium/native-messaging-hosts/torvik_native_host.json ] || fail "the purge left the host manifest"
echo "ok - purged; the host manifests are gone"
