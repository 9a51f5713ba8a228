#!/usr/bin/env bash
# Builds the core libraries with ThreadSanitizer and runs the tests of the internet library,
# the engine and the manager under it: any data race or lock-order inversion fails the run.
# Extra arguments go to ctest (e.g. -R Sections).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
build=${TORVIK_TSAN_BUILD:-build-tsan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVIK_TSAN=ON \
      -DTORVIK_BUILD_UI=OFF -DTORVIK_WERROR=ON >/dev/null
programs=(test_unit_net test_unit_engine test_unit_manager test_integration_net
          test_integration_transport test_integration_ftp test_integration_engine
          test_integration_manager)
known=$(ninja -C "$build" -t targets all 2>/dev/null || true)
targets=()
for program in "${programs[@]}"; do
  if grep -q "^$program:" <<<"$known"; then
    targets+=("$program")
  fi
done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:exitcode=66"
cd "$build"
# Only the tests of the programs built above (each test carries its program's name as label).
filter="^($(IFS='|'; echo "${targets[*]}"))\$"
ctest --output-on-failure --timeout 900 -j "$(( $(nproc) > 8 ? 8 : $(nproc) ))" -L "$filter" "$@"
