#!/usr/bin/env bash
# What the launching state costs the processor: the launcher on its own Xvfb (Mesa's OpenGL there
# is llvmpipe, a software rasterizer), signed in through the local server's bot, Play pressed with
# xdotool while the server stalls every Minecraft download, so a launch step runs and the
# horseshoe turns. The launcher's CPU time (user + system, all its threads, from /proc) is sampled
# over a window of that state, and over the same time on the idle home screen before Play, for:
#   opengl    Qt Quick's OpenGL renderer, as the launcher drew before it chose (QSG_RHI_BACKEND=opengl)
#   default   what the launcher chooses by itself
#   software  Qt Quick's software renderer, named (QT_QUICK_BACKEND=software)
# Not a test: figures go to bench/README.md.
#   bench/spinner/run.sh [BUILD_DIR]   (default build/; needs QuorvaleLauncher,
#                                       quorvale-devserver and quorvale-headless built there)
#   SECONDS_SAMPLED (default 10), SETTLE (default 4), BENCH_DIR (default BUILD_DIR/bench-spinner)
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
launcher="$build/desktop/QuorvaleLauncher"
devserver="$build/tools/devserver/quorvale-devserver"
headless="$build/tools/headless/quorvale-headless"
sampled="${SECONDS_SAMPLED:-10}"
settle="${SETTLE:-4}"
work="${BENCH_DIR:-$build/bench-spinner}"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
for program in "$launcher" "$devserver" "$headless"; do
  [ -x "$program" ] || { echo "missing $program" >&2; exit 1; }
done
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install xvfb xdotool)" >&2; exit 1; }
done

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

[ -f "$work/world/world.json" ] ||
  "$devserver" generate --world "$work/world" --size small --java-cache "$work/java-cache" >/dev/null

"$devserver" serve --world "$work/world" --telegram-confirm-ms 200 --fault 'stall:/mc/*' \
  >"$work/server.out" 2>"$work/server.log" &
pids+=($!)
for _ in $(seq 1 200); do grep -q '^SESSION_TOKEN=' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
value() { grep "^$1=" "$work/server.out" | head -n1 | cut -d= -f2-; }
export LAUNCHER_SERVER_URL="$(value LAUNCHER_SERVER_URL)"
export LAUNCHER_VERSION_MANIFEST_URL="$(value LAUNCHER_VERSION_MANIFEST_URL)"
export LAUNCHER_ASSETS_URL="$(value LAUNCHER_ASSETS_URL)"
export LAUNCHER_MAVEN_URL="$(value LAUNCHER_MAVEN_URL)"
export LAUNCHER_DATA_DIR="$work/data"
export XDG_CONFIG_HOME="$work/config"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QUICK_BACKEND QSG_RHI_BACKEND QT_QPA_PLATFORM WAYLAND_DISPLAY

rm -rf "$LAUNCHER_DATA_DIR"
"$headless" sign-in --log-level warn >/dev/null

# The launcher's CPU time so far, in clock ticks (utime + stime of /proc/PID/stat).
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

display_number=$((200 + RANDOM % 9000))
Xvfb ":$display_number" -screen 0 1920x1200x24 -nolisten tcp -noreset 2>"$work/xvfb.log" &
pids+=($!)
export DISPLAY=":$display_number"
for _ in $(seq 1 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

measure() {  # name, then the environment to run the launcher with
  local name="$1"
  shift
  rm -rf "$LAUNCHER_DATA_DIR/game" "$LAUNCHER_DATA_DIR/logs"
  env "$@" "$launcher" >/dev/null 2>&1 &
  local pid=$!
  local log="$LAUNCHER_DATA_DIR/logs/launcher.log"
  for _ in $(seq 1 600); do
    grep -q 'saved Telegram session confirmed' "$log" 2>/dev/null && break
    sleep 0.1
  done
  local window
  window=$(xdotool search --sync --name '^Quorvale Launcher$' | head -n1)
  sleep "$settle"
  local before
  before=$(ticks "$pid")
  sleep "$sampled"
  local idle=$(( $(ticks "$pid") - before ))
  # The Play button's centre in the window (its box on the home screen at full size).
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove $((X + 596)) $((Y + 480)) click 1
  sleep "$settle"
  before=$(ticks "$pid")
  sleep "$sampled"
  local busy=$(( $(ticks "$pid") - before ))
  local renderer
  renderer=$(grep -o 'opengl_renderer=.*' "$log" | head -n1 || true)
  kill "$pid"
  wait "$pid" || true
  awk -v n="$name" -v i="$idle" -v b="$busy" -v s="$sampled" -v hz="$hz" -v r="$renderer" \
    'BEGIN { printf "%-9s idle %6.1f %%   launching %6.1f %%   %s\n", n, 100 * i / hz / s, 100 * b / hz / s, r }'
}

echo "CPU of one core over ${sampled} s (${settle} s after the home screen, then after Play)"
measure opengl QSG_RHI_BACKEND=opengl
measure default
measure software QT_QUICK_BACKEND=software
