#!/usr/bin/env bash
# Measures scripts/test.sh as CI runs it: a fresh clone, a cold build without ccache, on a given
# number of cores. Prints wall and CPU seconds (user + system) per part: configure, build, unit
# tests, whole-system tests, the Release build (its configure included; the demo runs against it
# count as "other"), the Win32 build (its configure included) and the wine tests.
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
#
# Within the build, every compile, link and generator step of the main build runs through a
# launcher that records its CPU seconds (.measure/steps.tsv); the second table adds them up
# per group (core, core tests, desktop program, its QML cache, desktop tests, tools, e2e) and
# kind. The third lists the test programs by the wall seconds their CTest entries took (at -j2
# on 2 cores of their own close to their CPU seconds).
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
    *) sed -n '2,24p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || { sed -n '2,24p' "$0" >&2; exit 2; }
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
steps="$dir/.measure/steps.tsv"
: >"$steps"

# The step launcher: records kind, target, output (from -o, else the rule's) and CPU seconds of
# one build step.
cat >"$shim/step" <<'EOF'
#!/usr/bin/env bash
# kind target [output] -- command: a post-build command has no output, and CMake leaves its
# placeholders unexpanded there.
kind="$1"; target="$2"; output=""; shift 2
if [ "$1" != -- ]; then output="$1"; shift; fi
shift
prev=""
for arg in "$@"; do
  [ "$prev" = -o ] && output="$arg"
  prev="$arg"
done
case "$output" in /*) ;; *) output="$PWD/$output" ;; esac
t="$(mktemp)"
/usr/bin/time -f "%U %S" -o "$t" "$@"
rc=$?
printf '%s\t%s\t%s\t%s\n' "$kind" "$target" "$output" "$(tail -n 1 "$t" | tr ' ' '\t')" \
  >>"${MEASURE_STEPS:-/dev/null}"
rm -f "$t"
exit $rc
EOF
chmod +x "$shim/step"
cat >"$dir/.measure/steps.cmake" <<EOF
set_property(GLOBAL PROPERTY RULE_LAUNCH_COMPILE "$shim/step compile <TARGET_NAME> <OUTPUT> --")
set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK "$shim/step link <TARGET_NAME> <OUTPUT> --")
set_property(GLOBAL PROPERTY RULE_LAUNCH_CUSTOM "$shim/step generate <TARGET_NAME> <OUTPUT> --")
EOF

# One stand-in for both: names the part from the arguments, times it, passes the exit code on.
cat >"$shim/timed" <<EOF
#!/usr/bin/env bash
set -uo pipefail
tool="\$(basename "\$0")"
real="$real_cmake"; [ "\$tool" = ctest ] && real="$real_ctest"
args=" \$* "
win=0
case "\$args" in *platform/cross*|*build-win32*|*"\${WIN32_BUILD_DIR:-build-win32}"*) win=1 ;; esac
release=0
case "\$args" in *build-release*|*"\${RELEASE_BUILD_DIR:-build-release}"*) release=1 ;; esac
run() { # part, command...
  local part="\$1"; shift
  local t; t="\$(mktemp)"
  /usr/bin/time -f "%e %U %S" -o "\$t" "\$@"
  local rc=\$?
  printf '%s\t%s\n' "\$part" "\$(tail -n 1 "\$t" | tr ' ' '\t')" >>"$log"
  rm -f "\$t"
  return \$rc
}
if [ "\$tool" = cmake ] && [ \$release = 1 ]; then
  case "\$args" in
    *" --build "*|*" -S "*|*" -B "*) run release-build "\$real" "\$@"; exit \$? ;;
    *) exec "\$real" "\$@" ;;
  esac
fi
if [ "\$tool" = cmake ]; then
  case "\$args" in
    *" --build "*) [ \$win = 1 ] && part=win32-build || part=build ;;
    *" -S "*|*" -B "*) [ \$win = 1 ] && part=win32-build || part=configure ;;
    *) exec "\$real" "\$@" ;;
  esac
  if [ "\$part" = configure ]; then
    run "\$part" "\$real" "\$@" -DCMAKE_PROJECT_INCLUDE="$dir/.measure/steps.cmake"
    exit \$?
  fi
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
  MEASURE_STEPS="$steps" \
  /usr/bin/time -f "%e %U %S" -o "$total" \
  taskset -c "$cpus" bash scripts/test.sh >"$dir/.measure/test.log" 2>&1
rc=$?
set -e

# The table: parts in order, the rest (installing, the layer check) as "other".
awk -F'\t' -v total="$(tail -n 1 "$total")" -v rc="$rc" -v cpus="$cpus" -v jobs="$jobs" '
  { w[$1] += $2; c[$1] += $3 + $4 }
  END {
    split(total, t, " ")
    n = split("configure build unit-tests system-tests release-build win32-build wine-tests", order, " ")
    printf "cores %s, JOBS=%s, exit %d\n", cpus, jobs, rc
    printf "%-14s %10s %10s\n", "part", "wall s", "CPU s"
    for (i = 1; i <= n; i++) {
      p = order[i]; printf "%-14s %10.0f %10.0f\n", p, w[p], c[p]; sw += w[p]; sc += c[p]
    }
    printf "%-14s %10.0f %10.0f\n", "other", t[1] - sw, t[2] + t[3] - sc
    printf "%-14s %10.0f %10.0f\n", "total", t[1], t[2] + t[3]
  }' "$log" | tee "$dir/.measure/table.txt"

# The build's CPU per group and kind of step.
awk -F'\t' -v root="$dir/${BUILD_DIR:-build}/" '
  function group(target, output) {
    if (index(output, root) == 1) output = substr(output, length(root) + 1)
    if (output ~ /qmlcache|qmltyperegistrations|_qml\.cpp|\.rcc\//) return "desktop QML code"
    if (target ~ /^launcher_core$|^launcher_platform$/) return "core"
    if (output ~ /^core\/tests\/|^platform\/tests\/|^tests\/support\//) return "core tests"
    if (output ~ /^desktop\//) {
      if (output ~ /\/tests\/|_tests?$/ || target ~ /_tests?$|^quorvale-window|-probe$|-0\.1\.3$/)
        return "desktop tests"
      return "desktop program"
    }
    if (output ~ /^tools\//) return "tools"
    if (output ~ /^tests\/e2e\//) return "e2e"
    return "other"
  }
  { g = group($2, $3); c[g "\t" $1] += $4 + $5; n[g "\t" $1]++; sum += $4 + $5 }
  END {
    printf "\n%-18s %-9s %6s %8s\n", "build group", "step", "steps", "CPU s"
    for (k in c) { split(k, p, "\t"); printf "%-18s %-9s %6d %8.0f\n", p[1], p[2], n[k], c[k] | "sort" }
    close("sort")
    printf "%-18s %-9s %6s %8.0f\n", "all steps", "", "", sum
  }' "$steps" | tee -a "$dir/.measure/table.txt"

# The test programs by the seconds their entries took (CTest keeps each entry's last time).
build="$dir/${BUILD_DIR:-build}"
cost="$build/Testing/Temporary/CTestCostData.txt"
if [ -f "$cost" ]; then
  "$real_ctest" --test-dir "$build" -N -V 2>/dev/null |
    awk '/^[0-9]+: Test command: / { prog = ""; if (NF >= 4) { n = split($4, p, "/"); prog = p[n] } }
      /^ *Test +#[0-9]+: / && prog != "" { print $3 "\t" prog }' >"$dir/.measure/test-programs.tsv"
  awk 'FNR == NR { split($0, f, "\t"); prog[f[1]] = f[2]; next }
    /^---/ { exit }
    NF >= 3 { k = $1; if (k in prog) k = prog[k]; else sub(/\..*/, "", k); s[k] += $3; n[k]++ }
    END {
      printf "\n%-36s %7s %8s\n", "test program", "entries", "wall s"
      for (k in s) printf "%-36s %7d %8.0f\n", k, n[k], s[k] | "sort -k3 -n -r"
    }' "$dir/.measure/test-programs.tsv" "$cost" | tee -a "$dir/.measure/table.txt"
fi
grep -E '^[0-9]+% tests passed|tests failed out of' "$dir/.measure/test.log" || true
exit $rc
