#!/usr/bin/env bash
# Checks that every include goes down the layers: a folder of the core includes only the folders
# below it (table below), the core includes nothing of desktop/, tools/ or tests/, platform/
# includes nothing of the core, and desktop/'s folders keep to theirs (second table). Prints each offending include and fails when there is one.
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

# desktop/: the window facade (window/) includes nothing of the other desktop folders; the
# screens' folders include the shell and the facade but not each other; the shell includes the
# facade, and only its start-up (shell/launcher.*) wires the screens' folders together.
declare -A desktop_allowed=(
  [window]=""
  [shell]="window"
  [home]="shell window"
  [sign_in]="shell window"
  [settings]="shell window"
  [update]="shell window"
)
# Includes that cross those lines on purpose, one per line: "file include  # reason".
desktop_exceptions=(
  # A Play applies the memory the settings screen holds before it starts, and the status
  # forwarding hands the server's memory range to that screen.
  "desktop/home/play_bridge.hpp desktop/settings/memory_settings.hpp"
)

while IFS= read -r file; do
  rel=${file#desktop/}
  folder=${rel%%/*}
  case "$file" in
    desktop/main.cpp | desktop/shell/launcher.cpp | desktop/shell/launcher.hpp) continue ;;
  esac
  if [ -z "${desktop_allowed[$folder]+set}" ]; then
    echo "layer check: $file is in no known folder of desktop/ (add it to scripts/check-layers.sh)"
    bad=1
    continue
  fi
  while IFS=: read -r line target; do
    case "$target" in
      desktop/*) ;;
      *) continue ;;
    esac
    t=${target#desktop/}
    tfolder=${t%%/*}
    [ "$tfolder" = "$folder" ] && continue
    ok=0
    for a in ${desktop_allowed[$folder]}; do
      [ "$a" = "$tfolder" ] && ok=1
    done
    for e in "${desktop_exceptions[@]}"; do
      [ "$e" = "$file $target" ] && ok=1
    done
    [ $ok -eq 1 ] ||
      report "$file" "$line" "$target" "desktop/$folder/ may include only: ${desktop_allowed[$folder]:-nothing of the other desktop folders}"
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
    sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/' || true)
done < <(find desktop -path desktop/tests -prune -o -path desktop/ui -prune -o \( -name '*.hpp' -o -name '*.cpp' \) -print | sort)

while IFS= read -r hit; do
  echo "layer check: $hit (the platform layer includes nothing of the core)"
  bad=1
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"core/' platform || true)

exit $bad
