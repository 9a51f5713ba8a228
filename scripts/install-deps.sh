#!/usr/bin/env bash
# Installs what building, running and testing Torvik needs, when it is missing.
# Usage: scripts/install-deps.sh [build|test|bench|package|fuzz|style|screenshots]
set -euo pipefail
need="build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev qt6-base-dev libssl-dev libproxy-dev libsecret-1-dev libglib2.0-dev libsystemd-dev openssl ca-certificates xdg-utils"
case "${1:-build}" in
  build) ;;
  test) need="$need nginx-light vsftpd xvfb xauth x11-utils procps dbus-daemon openbox xdotool python3-pyftpdlib lighttpd chromium xclip util-linux squid python3-dbusmock desktop-file-utils libproxy1-plugin-webkit" ;;
  package) need="$need dpkg-dev file lintian desktop-file-utils appstream xvfb xauth openbox xdotool python3" ;;
  fuzz) need="$need clang libclang-rt-14-dev" ;;
  style) need="$need clang-format clang-tidy python3" ;;
  bench) need="$need nginx-light vsftpd curl wget aria2 axel time procps iproute2 vde2" ;;
  screenshots) need="$need nginx-light xvfb xauth x11-utils x11-apps netpbm openbox xdotool dbus-daemon imagemagick python3-pyftpdlib" ;;
  *) echo "usage: $0 [build|test|bench|package|fuzz|style|screenshots]" >&2; exit 2 ;;
esac
# The browser tests drive Chromium from Node.js; a machine that has its own Node.js and npm
# keeps them (Debian's would conflict with them).
if [ "${1:-build}" = test ] && ! command -v npm >/dev/null; then
  need="$need nodejs npm"
fi
# A second FTP server for the tests, unpacked but never installed: Debian's FTP servers
# conflict with each other, and vsftpd stays installed.
unpack_pure_ftpd() {
  local dest=/var/cache/torvik-test/pure-ftpd
  [ -x "$dest/usr/sbin/pure-ftpd" ] && return 0
  local work; work=$(mktemp -d)
  (cd "$work" && apt-get download pure-ftpd >/dev/null) || { rm -rf "$work"; return 1; }
  $SUDO mkdir -p "$dest" && $SUDO dpkg -x "$work"/pure-ftpd_*.deb "$dest"
  rm -rf "$work"
}
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
missing=""
for p in $need; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -z "$missing" ]; then
  [ "${1:-build}" != test ] || unpack_pure_ftpd || echo "pure-ftpd not unpacked: its tests skip" >&2
  exit 0
fi
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# nginx, vsftpd, lighttpd and squid must not start system-wide services: tests start their
# own on 127.0.0.1.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
$SUDO apt-get install -y -qq --no-install-recommends $missing
[ "${1:-build}" != test ] || unpack_pure_ftpd || echo "pure-ftpd not unpacked: its tests skip" >&2
