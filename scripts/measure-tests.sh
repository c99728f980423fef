#!/usr/bin/env bash
# Measures scripts/test.sh as CI runs it: a fresh clone, a cold build without ccache, on a given
# number of cores. Prints wall and CPU seconds (user + system) per part: configure, build, unit
# tests, whole-system tests, the Win32 build (its configure included) and the wine tests.
#
#   scripts/measure-tests.sh [-c CPUS] [-j JOBS] [-r REPO] [-b REV] DIR
#
#   DIR    where the clone goes; it must not exist yet
#   -r     the repository to clone (default: this one)
#   -b     the commit to check out (default: this repository's HEAD)
#   -c     the cores to run on, as taskset takes them (default: 0,1)
#   -j     JOBS for scripts/test.sh (default: 2)
#
# CPU seconds are the robust figure on a shared machine: wall time grows with whatever else runs
# on the same cores, CPU time hardly does. CPU time counts every process the part waits for
# (compilers, test programs, the JVMs they start); wine's server runs detached and is not in it.
# The parts are timed by stand-ins for cmake and ctest placed first on PATH; the unit and the
# whole-system tests (label e2e) are run as two ctest calls unless test.sh already splits them.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
cpus=0,1
jobs=2
repo="$here"
rev=""
while getopts "c:j:r:b:" opt; do
  case "$opt" in
    c) cpus="$OPTARG" ;;
    j) jobs="$OPTARG" ;;
    r) repo="$OPTARG" ;;
    b) rev="$OPTARG" ;;
    *) sed -n '2,20p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || { sed -n '2,20p' "$0" >&2; exit 2; }
dir="$1"
[ -e "$dir" ] && { echo "$dir exists; give a new folder" >&2; exit 2; }
[ -n "$rev" ] || rev="$(git -C "$repo" rev-parse HEAD)"

git clone -q "$repo" "$dir"
git -C "$dir" checkout -q --detach "$rev"
dir="$(cd "$dir" && pwd)"

shim="$dir/.measure/bin"
log="$dir/.measure/parts.tsv"
mkdir -p "$shim"
: >"$log"
real_cmake="$(command -v cmake)"
real_ctest="$(command -v ctest)"

# One stand-in for both: names the part from the arguments, times it, passes the exit code on.
cat >"$shim/timed" <<EOF
#!/usr/bin/env bash
set -uo pipefail
tool="\$(basename "\$0")"
real="$real_cmake"; [ "\$tool" = ctest ] && real="$real_ctest"
args=" \$* "
win=0
case "\$args" in *platform/cross*|*build-win32*|*"\${WIN32_BUILD_DIR:-build-win32}"*) win=1 ;; esac
run() { # part, command...
  local part="\$1"; shift
  local t; t="\$(mktemp)"
  /usr/bin/time -f "%e %U %S" -o "\$t" "\$@"
  local rc=\$?
  printf '%s\t%s\n' "\$part" "\$(tail -n 1 "\$t" | tr ' ' '\t')" >>"$log"
  rm -f "\$t"
  return \$rc
}
if [ "\$tool" = cmake ]; then
  case "\$args" in
    *" --build "*) [ \$win = 1 ] && part=win32-build || part=build ;;
    *" -S "*|*" -B "*) [ \$win = 1 ] && part=win32-build || part=configure ;;
    *) exec "\$real" "\$@" ;;
  esac
  run "\$part" "\$real" "\$@"
  exit \$?
fi
if [ \$win = 1 ]; then
  run wine-tests "\$real" "\$@"; exit \$?
fi
case "\$args" in
  *" -L "*|*" -LE "*|*" --label-regex "*|*" --label-exclude "*)
    case "\$args" in *" -L e2e "*|*" --label-regex e2e "*) part=system-tests ;; *) part=unit-tests ;; esac
    run "\$part" "\$real" "\$@"; exit \$? ;;
  *" --test-dir "*)
    run unit-tests "\$real" "\$@" -LE e2e; rc=\$?
    run system-tests "\$real" "\$@" -L e2e; rc2=\$?
    [ \$rc -ne 0 ] && exit \$rc; exit \$rc2 ;;
  *) exec "\$real" "\$@" ;;
esac
EOF
chmod +x "$shim/timed"
ln -s timed "$shim/cmake"
ln -s timed "$shim/ctest"

# Cold: no compiler launcher, no ccache directory on PATH.
clean_path="$(printf '%s' "$PATH" | tr ':' '\n' | grep -v ccache | paste -sd:)"
total="$dir/.measure/total.txt"
cd "$dir"
set +e
env -u CMAKE_CXX_COMPILER_LAUNCHER -u CMAKE_C_COMPILER_LAUNCHER PATH="$shim:$clean_path" JOBS="$jobs" \
  /usr/bin/time -f "%e %U %S" -o "$total" \
  taskset -c "$cpus" bash scripts/test.sh >"$dir/.measure/test.log" 2>&1
rc=$?
set -e

# The table: parts in order, the rest (installing, the layer check) as "other".
awk -F'\t' -v total="$(tail -n 1 "$total")" -v rc="$rc" -v cpus="$cpus" -v jobs="$jobs" '
  { w[$1] += $2; c[$1] += $3 + $4 }
  END {
    split(total, t, " ")
    n = split("configure build unit-tests system-tests win32-build wine-tests", order, " ")
    printf "cores %s, JOBS=%s, exit %d\n", cpus, jobs, rc
    printf "%-14s %10s %10s\n", "part", "wall s", "CPU s"
    for (i = 1; i <= n; i++) {
      p = order[i]; printf "%-14s %10.0f %10.0f\n", p, w[p], c[p]; sw += w[p]; sc += c[p]
    }
    printf "%-14s %10.0f %10.0f\n", "other", t[1] - sw, t[2] + t[3] - sc
    printf "%-14s %10.0f %10.0f\n", "total", t[1], t[2] + t[3]
  }' "$log" | tee "$dir/.measure/table.txt"
grep -E '^[0-9]+% tests passed|tests failed out of' "$dir/.measure/test.log" || true
exit $rc
