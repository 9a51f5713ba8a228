#!/usr/bin/env bash
# Fuzzes every parser and reader with libFuzzer (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer), each for the given seconds, starting from its seed corpus
# (tests/fuzz/corpus/<Target>/, copied, so the committed seeds stay as they are).
# Prints each target's executions and findings; exits 1 when a target found a crash.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET=4] [TARGET_REGEX]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-4}
only=${2:-.}
bash scripts/install-deps.sh fuzz
build=${TORVIK_FUZZ_BUILD:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTORVIK_SANITIZE=ON -DTORVIK_FUZZ=ON -DTORVIK_BUILD_UI=OFF >/dev/null
targets=()
for source in tests/fuzz/*Fuzz.cpp; do
  name=$(basename "$source" .cpp)
  [[ "$name" =~ $only ]] && targets+=("fuzz_$name")
done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
work=$(mktemp -d /tmp/torvik-fuzz-XXXXXX)
trap 'rm -rf "$work"' EXIT
found=0
printf '%-24s %12s %9s\n' target executions findings
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  mkdir -p "$work/$name" "$work/$name-crashes"
  cp -r "tests/fuzz/corpus/$name/." "$work/$name/" 2>/dev/null || true
  log="$work/$name.log"
  status=0
  "$build/tests/$target" "$work/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$work/$name-crashes/" -print_final_stats=1 >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  crashes=$(find "$work/$name-crashes" -type f | wc -l)
  printf '%-24s %12s %9s\n' "$name" "${runs:-?}" "$crashes"
  if [ "$status" -ne 0 ] || [ "$crashes" -gt 0 ]; then
    found=1
    mkdir -p fuzz-findings
    cp "$work/$name-crashes"/* fuzz-findings/ 2>/dev/null || true
    tail -n 40 "$log" >&2
  fi
done
[ "$found" -eq 0 ] || { echo "findings are in fuzz-findings/" >&2; exit 1; }
