#!/usr/bin/env bash
# The demo: the launcher against a local server, with no network beyond this machine. Installs
# what is missing, builds the programs it needs (Release, into build-demo/), generates a small
# world (Minecraft, NeoForge and the server's mods, all fake but well-formed) and starts the local
# server with its Telegram bot, whose player confirms a sign-in 3 s after it begins. Where there
# is a display (DISPLAY or WAYLAND_DISPLAY) it opens the launcher's window and waits until the
# window is closed: sign in through Telegram (the bot confirms), then press Play to install and
# start the (fake) game. Otherwise (or with DEMO_HEADLESS=1) it signs in through the bot with
# quorvale-headless sign-in and runs one Play with the saved session: the session check, the
# client config, the mods, Minecraft and the NeoForge runtime, the (fake) game until it exits,
# printing every sign-in state and every status as it goes.
#   DEMO_HEADLESS    1: the headless run even where there is a display
#   DEMO_DIR         where the world and the data folder go (default .demo/)
#   DEMO_BUILD_DIR   the build folder (default build-demo/)
#   DEMO_SKIP_BUILD  1: use the programs already built in DEMO_BUILD_DIR (the tests do)
#   DEMO_BUILD_ONLY  1: build the programs, then stop (the test command does, before it runs
#                    the demo both ways)
#   BUILD_TYPE       Release (default) or Debug
#   WARNINGS_AS_ERRORS  ON: compiler warnings fail the build (the test command sets it; a
#                    player's or packager's compiler may warn where ours does not)
#   JOBS             parallel build jobs
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

build_dir="${DEMO_BUILD_DIR:-build-demo}"
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac
if [ "${DEMO_SKIP_BUILD:-0}" != 1 ]; then
  scripts/install-deps.sh --no-windows
  echo "== building quorvale-devserver, quorvale-headless and QuorvaleLauncher in $build_dir"
  # The benchmark's programs are configured too (scripts/bench.sh builds them the same way).
  # Unity groups: the files of a folder compile together (a third less CPU than one by one).
  cmake -S . -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" \
    -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_BUILD_BENCH=ON -DLAUNCHER_UNITY_BUILD=ON \
    -DLAUNCHER_WARNINGS_AS_ERRORS="${WARNINGS_AS_ERRORS:-OFF}" >/dev/null
  cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" \
    --target quorvale-devserver quorvale-headless QuorvaleLauncher
fi
if [ "${DEMO_BUILD_ONLY:-0}" = 1 ]; then exit 0; fi

devserver="$build_dir/tools/devserver/quorvale-devserver"
headless="$build_dir/tools/headless/quorvale-headless"
launcher="$build_dir/desktop/QuorvaleLauncher"
demo_dir="${DEMO_DIR:-$root/.demo}"
mkdir -p "$demo_dir"
demo_dir="$(cd "$demo_dir" && pwd)"
world="$demo_dir/world"

if [ ! -f "$world/world.json" ]; then
  echo "== generating a small world in $world"
  rm -rf "$world"
  "$devserver" generate --world "$world" --size small --java-cache "$demo_dir/java-cache"
fi

echo "== starting the local server"
server_out="$demo_dir/server.out"
"$devserver" serve --world "$world" --telegram-confirm-ms 3000 >"$server_out" 2>"$demo_dir/server.log" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true' EXIT

for _ in $(seq 1 100); do
  if grep -q '^SESSION_TOKEN=' "$server_out" 2>/dev/null; then break; fi
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "the local server did not start:" >&2
    cat "$demo_dir/server.log" >&2
    exit 1
  fi
  sleep 0.1
done
grep -q '^SESSION_TOKEN=' "$server_out" || { echo "the local server did not answer" >&2; exit 1; }
value() { grep "^$1=" "$server_out" | head -n1 | cut -d= -f2-; }
head -n1 "$server_out"

export LAUNCHER_SERVER_URL="$(value LAUNCHER_SERVER_URL)"
export LAUNCHER_VERSION_MANIFEST_URL="$(value LAUNCHER_VERSION_MANIFEST_URL)"
export LAUNCHER_ASSETS_URL="$(value LAUNCHER_ASSETS_URL)"
export LAUNCHER_MAVEN_URL="$(value LAUNCHER_MAVEN_URL)"
export LAUNCHER_DATA_DIR="$demo_dir/data"
# The key that protects the saved session stays in the demo's folder.
export XDG_CONFIG_HOME="$demo_dir/config"
rm -rf "$LAUNCHER_DATA_DIR"

if [ "${DEMO_HEADLESS:-0}" != 1 ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  echo "== the launcher's window: sign in through Telegram (the local bot confirms after 3 s),"
  echo "   then press Play; close the window to end the demo"
  echo "   (its log: $LAUNCHER_DATA_DIR/logs/launcher.log)"
  status=0
  "$launcher" || status=$?
  echo "== the launcher ended with exit code $status"
  exit "$status"
fi

echo "== sign-in through the local Telegram bot (it confirms after 3 s; the sign-in state on stdout)"
status=0
"$headless" sign-in --log-level warn || status=$?
if [ "$status" -ne 0 ]; then
  echo "== the sign-in ended with exit code $status" >&2
  exit "$status"
fi

echo "== one Play with the saved session (statuses on stdout, the log on stderr)"
"$headless" --log-level warn || status=$?
if [ "$status" -eq 0 ]; then
  echo "== done: the game was installed into $LAUNCHER_DATA_DIR/game, started and exited"
else
  echo "== the Play ended with exit code $status" >&2
fi
exit "$status"
