#!/usr/bin/env bash
# Builds Torvik with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
# Installs what it needs (apt-get) when missing. Extra arguments go to ctest (e.g. -R Settings).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
# The browser tests' npm packages, exactly as locked; they never download a browser.
if [ ! -d tests/browser/node_modules ]; then
  (cd tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
fi
build=${TORVIK_TEST_BUILD:-build-asan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTORVIK_SANITIZE=ON -DTORVIK_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$build"
ctest --output-on-failure --timeout 900 -j "$(( $(nproc) > 8 ? 8 : $(nproc) ))" "$@"
