#!/usr/bin/env bash
# Checks that every include goes down the layers: a folder of the core includes only the folders
# below it (table below), the core includes nothing of desktop/, tools/ or tests/, and platform/
# includes nothing of the core. Prints each offending include and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder: the folders of core/ its files may include (besides itself)
declare -A allowed=(
  [errors]="net/url.hpp"  # a URL value travels in error contexts; the URL module needs only errors/
  [runtime]="errors"
  [files]="errors runtime"
  [net]="errors runtime files"
  [json]="errors runtime files net"
  [server]="errors runtime files net json"
  [install]="errors runtime files net json server"
  [process]="errors runtime files net json"
  [auth]="errors runtime files net json server"
  [update]="errors runtime files net json server install process"
  [minecraft]="errors runtime files net json server install process auth"
  [workflow]="errors runtime files net json server install process auth minecraft update"
)

bad=0
report() {
  echo "layer check: $1:$2 includes \"$3\" ($4)"
  bad=1
}

while IFS= read -r file; do
  rel=${file#core/}
  layer=${rel%%/*}
  if [ -z "${allowed[$layer]+set}" ]; then
    echo "layer check: $file is in no known layer of core/ (add its folder to scripts/check-layers.sh)"
    bad=1
    continue
  fi
  while IFS=: read -r line target; do
    case "$target" in
      desktop/* | tools/* | tests/*) report "$file" "$line" "$target" "the core includes no program or test code"; continue ;;
      core/*) ;;
      *) continue ;;
    esac
    t=${target#core/}
    tlayer=${t%%/*}
    [ "$tlayer" = "$layer" ] && continue
    ok=0
    for a in ${allowed[$layer]}; do
      if [ "$a" = "$tlayer" ] || [ "$a" = "$t" ]; then ok=1; fi
    done
    [ $ok -eq 1 ] || report "$file" "$line" "$target" "$layer/ may include only: ${allowed[$layer]}"
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
    sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/' || true)
done < <(find core -path core/tests -prune -o \( -name '*.hpp' -o -name '*.cpp' \) -print | sort)

while IFS= read -r hit; do
  echo "layer check: $hit (the platform layer includes nothing of the core)"
  bad=1
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"core/' platform || true)

exit $bad
