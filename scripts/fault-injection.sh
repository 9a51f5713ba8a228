#!/usr/bin/env bash
# A fault-injection run: COUNT downloads of 1 to 50 MB from a server that cuts connections,
# stalls, answers wrong ranges and 503s, while the downloading program (the manager with
# "downloads.sav" in a scratch working folder) is killed with SIGKILL at random moments and
# started again. At the end every file must equal the served pattern (SHA-256), the list must
# hold every download once, and the download folder must hold nothing else.
#
#   scripts/fault-injection.sh [--seed N] [--count N] [--kills N] [--build DIR] [--keep]
#
# Prints: downloads / identical / restarts / orphans. Exit status 0 when all is well.
set -euo pipefail
cd "$(dirname "$0")/.."

seed=1
count=100
kills=12
build=${TORVIK_TEST_BUILD:-build-asan}
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --seed) seed=$2; shift 2 ;;
    --count) count=$2; shift 2 ;;
    --kills) kills=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--seed N] [--count N] [--kills N] [--build DIR] [--keep]" >&2; exit 2 ;;
  esac
done

if [ ! -d "$build" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTORVIK_SANITIZE=ON -DTORVIK_WERROR=ON >/dev/null
fi
cmake --build "$build" -j 4 --target fault_server fault_harness >/dev/null
server_bin=$build/tests/fault_server
harness_bin=$build/tests/fault_harness

# A killed harness leaks by definition; this run looks for lost data, not for leaks.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

work=$(mktemp -d "${TMPDIR:-/tmp}/torvik-faults-XXXXXX")
server_pid=
harness_pid=
cleanup() {
  [ -n "$harness_pid" ] && kill -9 "$harness_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  if [ "$keep" = 1 ]; then echo "working folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

"$server_bin" "$seed" "$count" "$work/port" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 1 200); do [ -s "$work/port" ] && break; sleep 0.05; done
[ -s "$work/port" ] || { echo "the server did not start" >&2; cat "$work/server.log" >&2; exit 1; }
base="http://127.0.0.1:$(cat "$work/port")"
echo "seed $seed, $count downloads from $base, up to $kills kills; folder $work"

RANDOM=$seed
restarts=0
for round in $(seq 1 "$kills"); do
  "$harness_bin" run "$work" "$base" "$count" "$seed" 600 2>>"$work/harness.log" &
  harness_pid=$!
  # A random moment from 0.2 to 8 s later (in steps of 0.1 s), unless it finished before.
  wait_tenths=$(( 2 + RANDOM % 79 ))
  for _ in $(seq 1 "$wait_tenths"); do
    kill -0 "$harness_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -9 "$harness_pid" 2>/dev/null; then
    wait "$harness_pid" 2>/dev/null || true
    restarts=$(( restarts + 1 ))
    echo "round $round: killed after $(( wait_tenths ))00 ms" >>"$work/harness.log"
  else
    wait "$harness_pid" 2>/dev/null || true
    harness_pid=
    break
  fi
  harness_pid=
done

# The last stretch without faults, so that the run ends in bounded time.
kill -USR1 "$server_pid"
status=0
"$harness_bin" run "$work" "$base" "$count" "$seed" 300 2>>"$work/harness.log" || status=$?
[ "$status" = 0 ] || echo "the last run ended with status $status (see below)"


check_status=0
"$harness_bin" check "$work" "$count" "$seed" >"$work/check.txt" 2>>"$work/harness.log" || check_status=$?
grep -v '^downloads ' "$work/check.txt" | head -40 || true
figures=$(grep '^downloads ' "$work/check.txt" || echo "downloads ? (the check did not finish)")
echo "$figures / restarts $restarts"
if [ "$check_status" != 0 ] || [ "$status" != 0 ]; then
  echo "--- last lines of the harness log ---"
  tail -20 "$work/harness.log"
  exit 1
fi
