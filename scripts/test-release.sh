#!/usr/bin/env bash
# What players run, built and run as the README's demo command does them: the Release programs
# (QuorvaleLauncher, quorvale-headless, quorvale-devserver, and the benchmark's driver and proxy,
# which scripts/bench.sh builds the same way) built by scripts/demo.sh with warnings as errors and
# no test programs; then the headless demo (sign-in through the local bot, one whole Play to
# Ready) and the windowed demo on an Xvfb of its own until the home screen shows, its picture
# checked against a blank one, closed with the window's close button. Any failure fails it.
#   BUILD_DIR  the Release build (default build-release/)
#   JOBS       parallel build jobs
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

build_dir="${BUILD_DIR:-build-release}"
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac
jobs="${JOBS:-$(nproc)}"
log() { echo "test-release: $*" >&2; }

DEMO_BUILD_DIR="$build_dir" DEMO_BUILD_ONLY=1 WARNINGS_AS_ERRORS=ON JOBS="$jobs" scripts/demo.sh
cmake --build "$build_dir" -j "$jobs" --target quorvale-bench-driver quorvale-latency-proxy

work="$(mktemp -d)"
xvfb_pid=""
demo_pid=""
cleanup() {
  [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null || true
  [ -n "$demo_pid" ] && wait "$demo_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The headless demo: the sign-in, then a Play that installs and starts the (fake) game, which
# exits; the Play comes to rest at Ready.
log "the headless demo"
status=0
DEMO_SKIP_BUILD=1 DEMO_HEADLESS=1 DEMO_BUILD_DIR="$build_dir" DEMO_DIR="$work/headless" \
  scripts/demo.sh >"$work/headless.out" 2>"$work/headless.err" || status=$?
if [ "$status" -ne 0 ] || ! grep -q '"signed_in":true' "$work/headless.out" ||
   ! grep -q '"state":"Running"' "$work/headless.out" ||
   ! tail -n 2 "$work/headless.out" | grep -q '"state":"Ready"'; then
  log "the headless demo did not sign in, start the game and come back to Ready (exit $status)"
  tail -n 20 "$work/headless.out" >&2
  tail -n 30 "$work/headless.err" >&2
  exit 1
fi
log "headless: signed in, the game ran, Ready"

# The windowed demo, on an X server of its own (the display it picked comes back through
# -displayfd), with a screen larger than the window.
exec 9>"$work/display"
Xvfb -displayfd 9 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 9>&-
for _ in $(seq 1 300); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  log "Xvfb did not start"; cat "$work/xvfb.log" >&2; exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
log "the windowed demo on $DISPLAY"
DEMO_SKIP_BUILD=1 DEMO_HEADLESS=0 DEMO_BUILD_DIR="$build_dir" DEMO_DIR="$work/window" \
  scripts/demo.sh >"$work/window.out" 2>&1 &
demo_pid=$!

window=""
for _ in $(seq 1 1200); do
  window="$(xdotool search --onlyvisible --name '^Quorvale Launcher$' 2>/dev/null | head -n1 || true)"
  [ -n "$window" ] && break
  kill -0 "$demo_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$window" ]; then
  log "the launcher's window did not appear"; cat "$work/window.out" >&2
  tail -n 30 "$work/window/data/logs/launcher.log" >&2 2>/dev/null || true
  exit 1
fi
eval "$(xdotool getwindowgeometry --shell "$window")"  # X, Y, WIDTH, HEIGHT
shot="${RELEASE_SCREENSHOT:-$build_dir/home-screen.png}"
drawn=0
for _ in $(seq 1 60); do
  xwd -silent -root >"$work/screen.xwd"
  if python3 scripts/lib/screenshot.py "$work/screen.xwd" "$X" "$Y" "$WIDTH" "$HEIGHT" "$shot"; then
    drawn=1
    break
  fi
  sleep 1
done
if [ "$drawn" -ne 1 ]; then
  log "the window stayed blank: $shot"; exit 1
fi
log "the home screen shows ($WIDTH x $HEIGHT): $shot"

# The player closes the window with the title bar's close button; the demo ends with exit 0.
xdotool mousemove --sync $((X + WIDTH - 27)) $((Y + 30)) click 1
status=0
for _ in $(seq 1 600); do
  kill -0 "$demo_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$demo_pid" 2>/dev/null; then
  log "the window did not close"; exit 1
fi
wait "$demo_pid" || status=$?
demo_pid=""
if [ "$status" -ne 0 ]; then
  log "the windowed demo ended with exit code $status"; cat "$work/window.out" >&2; exit 1
fi
log "windowed: the home screen showed and the window closed with exit code 0"
