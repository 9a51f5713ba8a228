#!/usr/bin/env bash
# Builds Torvik (installing what it needs when missing) and starts it. Arguments go to Torvik.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVIK_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
exec ./build/src/ui/Torvik "$@"
