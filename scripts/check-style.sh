#!/usr/bin/env bash
# The style checks: clang-format over the C++ files of src/, tests/ and bench/ (nothing is
# rewritten; a file that would change is a finding), and clang-tidy (.clang-tidy) over the
# sources of src/ and the headers they include from src/, in parallel. Prints the findings and
# exits 1 when there is one.
# Usage: scripts/check-style.sh [--format-only|--tidy-only] [FILE_REGEX]
#   FILE_REGEX limits clang-tidy to the sources of src/ whose path matches it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
format=1
tidy=1
case "${1:-}" in
  --format-only) tidy=0; shift ;;
  --tidy-only) format=0; shift ;;
esac
only=${1:-.}
bash scripts/install-deps.sh style
jobs=$(nproc)
failed=0

if [ "$format" -eq 1 ]; then
  if ! git ls-files -z --cached --others --exclude-standard 'src/*.cpp' 'src/*.h' 'tests/*.cpp' \
          'tests/*.h' 'bench/*.cpp' 'bench/*.h' |
      xargs -0 -r -n 20 -P "$jobs" clang-format --dry-run --Werror; then
    echo "clang-format: the files above are not formatted" >&2
    failed=1
  else
    echo "clang-format: clean"
  fi
fi

if [ "$tidy" -eq 1 ]; then
  # A plain build's compile commands; configuring is enough (no source includes a generated
  # file).
  build=${TORVIK_STYLE_BUILD:-build-style}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
        -DTORVIK_BUILD_TESTS=OFF >/dev/null
  log=$(mktemp /tmp/torvik-tidy-XXXXXX)
  trap 'rm -f "$log"' EXIT
  python3 - "$build/compile_commands.json" "$root/src/" "$only" >"$log.files" <<'EOF'
import json, re, sys
commands, prefix, only = sys.argv[1], sys.argv[2], re.compile(sys.argv[3])
for entry in json.load(open(commands)):
    path = entry["file"]
    if path.startswith(prefix) and only.search(path):
        print(path)
EOF
  # Headers are reached through the modules' include roots (<build>/include/<module>/<module>
  # links to src/<module>); findings in them are told by their place in src/.
  roots=$(cd "$build" && pwd)/include
  # clang-tidy parses with clang; the GCC-only warning options of the build mean nothing to it.
  status=0
  xargs -r -n 1 -P "$jobs" clang-tidy -p "$build" --quiet \
      --header-filter="^($root/src/|$roots/)" --extra-arg=-Wno-unknown-warning-option \
      <"$log.files" >"$log" 2>/dev/null || status=$?
  rm -f "$log.files"
  # Each header's findings are printed once per source that includes it.
  findings=$(grep -E '^/.*:[0-9]+:[0-9]+: (warning|error):' "$log" |
             sed -E "s|^$roots/[a-z]+/|src/|; s|^$root/||" | sort -u || true)
  count=$(grep -c . <<<"$findings" || true)
  if [ "$count" -gt 0 ] || [ "$status" -ne 0 ]; then
    echo "$findings"
    sed -n 's/.*\[\([a-z0-9.,-]*\)\]$/\1/p' <<<"$findings" | sort | uniq -c | sort -rn >&2
    echo "clang-tidy: $count findings" >&2
    failed=1
  else
    echo "clang-tidy: clean"
  fi
fi
exit "$failed"
