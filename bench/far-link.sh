#!/bin/bash
# A far-away link on this machine for the far scenarios of bench/run.sh: two network namespaces,
# "${FAR_NS}srv" (192.168.251.1) and "${FAR_NS}cli" (192.168.251.2), joined through a vde hub and
# wirefilter, which delay (and drop) frames both ways in user space (no netem needed).
#   far-link.sh up [DELAY_MS_EACH_WAY] [LOSS_PERCENT_EACH_WAY]   (default 50 and 1: 100 ms round
#                                                                trip, 1 % loss)
#   far-link.sh down
# Needs root, iproute2 and vde2 (scripts/install-deps.sh bench). Traffic stays on this machine.
# FAR_NS (default "tvb") and FAR_DIR (default /tmp/torvik-far-link) name the namespaces and the
# folder of the hub's files, so that two links do not meet.
set -euo pipefail
N=${FAR_NS:-tvb}
W=${FAR_DIR:-/tmp/torvik-far-link}
case "${1:-}" in
up)
  d=${2:-50}; l=${3:-1}
  command -v wirefilter >/dev/null || { echo "wirefilter is missing (package vde2)" >&2; exit 1; }
  mkdir -p "$W"
  ip netns add "${N}srv"; ip netns add "${N}cli"
  ip link add "${N}s0" type veth peer name "${N}s1"; ip link set "${N}s0" netns "${N}srv"
  ip link add "${N}c0" type veth peer name "${N}c1"; ip link set "${N}c0" netns "${N}cli"
  ip tuntap add dev "${N}tA" mode tap; ip tuntap add dev "${N}tB" mode tap
  ip link add "${N}brS" type bridge; ip link add "${N}brC" type bridge
  ip link set "${N}s1" master "${N}brS"; ip link set "${N}tA" master "${N}brS"
  ip link set "${N}c1" master "${N}brC"; ip link set "${N}tB" master "${N}brC"
  for x in s1 c1 tA tB brS brC; do ip link set "$N$x" up; done
  ip netns exec "${N}srv" ip addr add 192.168.251.1/24 dev "${N}s0"
  ip netns exec "${N}cli" ip addr add 192.168.251.2/24 dev "${N}c0"
  for n in srv cli; do ip netns exec "$N$n" ip link set lo up; done
  ip netns exec "${N}srv" ip link set "${N}s0" up; ip netns exec "${N}cli" ip link set "${N}c0" up
  vde_switch --daemon --hub --tap "${N}tA" --sock "$W/sw" --pidfile "$W/vde.pid" </dev/null >"$W/vde.log" 2>&1
  sleep 0.5
  setsid -f sh -c "echo \$\$ > '$W/wf.pid'; sleep infinity | wirefilter -v '$W/sw:tap://${N}tB' -d $d -l $l" </dev/null >"$W/wf.log" 2>&1
  for _ in $(seq 50); do
    ip netns exec "${N}cli" ping -c 1 -W 1 192.168.251.1 >/dev/null 2>&1 && break
    sleep 0.1
  done
  echo "link up: ${d} ms each way, ${l} % loss each way; server 192.168.251.1 in ${N}srv, client in ${N}cli"
  ;;
down)
  if [ -f "$W/wf.pid" ]; then
    pkill -P "$(cat "$W/wf.pid")" 2>/dev/null || true
    kill "$(cat "$W/wf.pid")" 2>/dev/null || true
  fi
  [ -f "$W/vde.pid" ] && { kill "$(cat "$W/vde.pid")" 2>/dev/null || true; }
  for x in tA tB brS brC s1 c1; do ip link del "$N$x" 2>/dev/null || true; done
  ip netns del "${N}srv" 2>/dev/null || true; ip netns del "${N}cli" 2>/dev/null || true
  rm -f "$W/wf.pid" "$W/vde.pid"
  echo "link down"
  ;;
*) sed -n 2,10p "$0"; exit 2 ;;
esac
