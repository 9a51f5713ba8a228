#!/usr/bin/env bash
# The layering rules of the source tree, checked on every #include "folder/..." of src/:
# a layer includes only itself and the layers below it, the other programs include only what
# they link, and Qt headers appear in src/ui alone (and in src/monitor and src/platform where
# a Qt facility is the platform service itself, the clipboard; the updater's one message box).
# Prints each breach and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/../src"

declare -A allowed=(
  [common]="common"
  [platform]="platform common"
  [app]="app platform common"
  [net]="net platform common"
  [engine]="engine net app platform common"
  [connectivity]="connectivity net app platform common"
  [manager]="manager engine connectivity net app platform common"
  [scheduler]="scheduler manager engine connectivity net app platform common"
  [explorer]="explorer manager engine connectivity net app platform common"
  [monitor]="monitor manager engine connectivity net app platform common"
  [update]="update engine net app platform common"
  [ui]="ui update monitor explorer scheduler manager engine connectivity net app platform common"
  [cli]="cli engine net app platform common"
  [nativehost]="nativehost platform common"
  [updater]="updater"
)
qt_allowed=" ui monitor platform updater "

breaches=0
for folder in */; do
  layer=${folder%/}
  if [ -z "${allowed[$layer]+set}" ]; then
    echo "src/$layer: a folder the layering rules do not know" >&2
    breaches=$((breaches + 1))
    continue
  fi
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}; line=${rest%%:*}
    target=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^/"]*\)\/.*/\1/p' <<<"${rest#*:}")
    [ -n "$target" ] || continue
    if [[ " ${allowed[$layer]} " != *" $target "* ]]; then
      echo "src/$file:$line: $layer includes $target" >&2
      breaches=$((breaches + 1))
    fi
  done < <(grep -rn --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$layer" || true)
  if [[ "$qt_allowed" != *" $layer "* ]]; then
    while IFS= read -r hit; do
      echo "src/$hit: a Qt header outside the interface" >&2
      breaches=$((breaches + 1))
    done < <(grep -rn --include='*.h' --include='*.cpp' -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q[A-Za-z]*' "$layer" || true)
  fi
done
if [ "$breaches" -gt 0 ]; then
  echo "$breaches layering breaches" >&2
  exit 1
fi
echo "layering: clean"
