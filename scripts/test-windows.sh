#!/usr/bin/env bash
# The whole core cross-built for Windows x64 with mingw-w64 and run under wine: builds the static
# libraries (scripts/windows-deps.sh --full, once per machine), the core, its test programs and
# quorvale-headless.exe into build-win64-full/ (BUILD_DIR), with the self-update's install and
# rollback (two console builds of the launcher, installed in a folder named in Cyrillic), runs the
# tests through CTest (those wine cannot run are listed with their reasons and skipped), then
# headless Plays against quorvale-devserver (the Linux build, made in build-devserver/
# (DEVSERVER_BUILD_DIR) when missing) serving the small vanilla world on 127.0.0.1, with a
# stand-in java.exe, in data and Java folders named in Cyrillic: the first Play installs and
# starts the game, the second must download nothing. They run twice: in the tests' wine prefix
# (ANSI code page 1252), and in a second prefix (BUILD_DIR/wineprefix-ru) whose user profile is
# named in Cyrillic, in the ru_RU.UTF-8 locale (ANSI code page 1251, the locale compiled into
# BUILD_DIR/locale), where the self-update's install and rollback run once more.
#
# The Qt stage, with the static Qt for Windows of scripts/windows-qt.sh: quorvale-headless.exe
# gets the desktop program's sign-in controller, signs in through the local server's bot under
# wine, and a third Play uses the session it saved (in the first prefix's Cyrillic data folder).
#   --window   always runs the Qt stage, building the Qt first when it is not cached
#   (without)  runs it when the Qt is cached on this machine, else says in one line that it was
#              skipped and how to build the cache
#
# scripts/test.sh ends with it (in build-win32/, with its own build's quorvale-devserver).
# Environment: JOBS (parallel jobs, default: the number of cores), BUILD_DIR, DEVSERVER_BUILD_DIR,
# WINDOWS_QT (a Qt prefix to use instead of the cache's).
set -euo pipefail
cd "$(dirname "$0")/.."

window=0
if [ "${1:-}" = "--window" ]; then
  window=1
  shift
fi
if [ $# -ne 0 ]; then
  echo "usage: $0 [--window]" >&2
  exit 2
fi

scripts/install-deps.sh
log() { echo "test-windows: $*" >&2; }

jobs="${JOBS:-$(nproc)}"
build_dir="${BUILD_DIR:-build-win64-full}"
devserver_build="${DEVSERVER_BUILD_DIR:-build-devserver}"
wine="$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)"
wineserver="$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver64)"

win_deps="$(JOBS="$jobs" scripts/windows-deps.sh --full)"
windows_qt="${WINDOWS_QT:-}"
if [ -z "$windows_qt" ]; then
  if [ "$window" -eq 1 ]; then
    windows_qt="$(JOBS="$jobs" scripts/windows-qt.sh | tail -n1)"
  elif ! windows_qt="$(scripts/windows-qt.sh --cached)"; then
    windows_qt=""
    log "the Qt stage is skipped: no Windows Qt is cached here (scripts/windows-qt.sh builds it)"
  fi
fi
cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DLAUNCHER_MINGW_CROSS=ON \
  -DLAUNCHER_MINGW_CROSS_FULL=ON \
  -DLAUNCHER_UNITY_BUILD=ON \
  -DLAUNCHER_WARNINGS_AS_ERRORS=ON \
  -DLAUNCHER_WINDOWS_DEPS="$win_deps" \
  -DLAUNCHER_WINDOWS_QT="$windows_qt"
cmake --build "$build_dir" -j "$jobs"

WINEPREFIX="$(cd "$build_dir" && pwd)/wineprefix"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work="$(mktemp -d)"
devserver_pid=""
cleanup() {
  if [ -n "$devserver_pid" ]; then
    kill "$devserver_pid" 2>/dev/null || true
    wait "$devserver_pid" 2>/dev/null || true
  fi
  # The prefixes' wine servers, and anything a failed test left running in them.
  "$wineserver" -k 2>/dev/null || true
  if [ -n "${ru_prefix:-}" ]; then WINEPREFIX="$ru_prefix" "$wineserver" -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# One server for the whole run, and the prefix made before tests start side by side (as in
# scripts/test.sh).
mkdir -p "$WINEPREFIX"
"$wineserver" -p 2>/dev/null || true  # (one may run already)
"$wine" wineboot -i >/dev/null 2>&1 || echo "wineboot ended with $?" >&2

echo "Test cases not run under wine, by CTest label and reason:"
sed 's/^/  /' "$build_dir/skipped-under-wine.txt"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" -LE 'wine-cannot-run'

# The headless Plays.
devserver="$devserver_build/tools/devserver/quorvale-devserver"
if [ ! -x "$devserver" ]; then
  log "building quorvale-devserver in $devserver_build"
  cmake -S . -B "$devserver_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_BUILD_DESKTOP=OFF -DLAUNCHER_BUILD_HEADLESS=OFF \
    -DLAUNCHER_BUILD_ART=OFF >/dev/null
  cmake --build "$devserver_build" -j "$jobs" --target quorvale-devserver
fi

"$devserver" run --world "$work/world" --loader vanilla --size small \
  --request-log "$work/requests.log" >"$work/devserver.out" 2>"$work/devserver.err" &
devserver_pid=$!
# Its first line once it listens (after generating the world); a deadline against hangs only.
for _ in $(seq 1200); do
  grep -q '^SESSION_TOKEN=' "$work/devserver.out" && break
  kill -0 "$devserver_pid" 2>/dev/null || break
  sleep 0.5
done
if ! grep -q '^SESSION_TOKEN=' "$work/devserver.out"; then
  log "quorvale-devserver did not start"
  cat "$work/devserver.err" >&2
  exit 1
fi
server_env() { sed -n "s/^$1=//p" "$work/devserver.out"; }

# Windows paths of the temporary folders, as the player's program would see them (wine's Z:).
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
java_major="$(grep -rhoE '"majorVersion" *: *[0-9]+' "$work/world" | head -n1 | grep -oE '[0-9]+$')"
# A Java installation for the Java search, which looks into the installations inside the folders
# it is given: FOLDER/stand-in/bin/java.exe with the release file a JDK has.
add_java() {
  mkdir -p "$1/stand-in/bin"
  cp "$build_dir/java.exe" "$1/stand-in/bin/java.exe"
  echo "JAVA_VERSION=\"$java_major.0.5\"" >"$1/stand-in/release"
}

# play NAME DATA JAVA [VARIABLE=VALUE...]: one headless Play under wine that must end Ready, with
# the data folder DATA (a Windows path; empty: LAUNCHER_DATA_DIR among the variables names it)
# and the Java folder JAVA (a Windows path), the variables set for wine; with the development
# session, or with the one saved in the data folder (SESSION=saved).
play() {
  local name="$1" data="$2" java="$3"
  shift 3
  local data_option=() session=()
  if [ -n "$data" ]; then data_option=(--data-dir "$data"); fi
  if [ "${SESSION:-}" != saved ]; then
    session=(--session-token "$(server_env SESSION_TOKEN)" --player DevPlayer)
  fi
  log "headless Play ($name)"
  if ! env "$@" "$wine" "$build_dir/quorvale-headless.exe" \
    --server-url "$(server_env LAUNCHER_SERVER_URL)" \
    --version-manifest-url "$(server_env LAUNCHER_VERSION_MANIFEST_URL)" \
    --assets-url "$(server_env LAUNCHER_ASSETS_URL)" \
    --maven-url "$(server_env LAUNCHER_MAVEN_URL)" \
    "${session[@]}" "${data_option[@]}" --java-folders "$java" \
    >"$work/$name.out" 2>"$work/$name.err"; then
    log "the $name Play failed"
    tail -n 30 "$work/$name.err" >&2
    exit 1
  fi
  if ! tail -n1 "$work/$name.out" | grep -q '"state":"Ready"'; then
    log "the $name Play did not end Ready:"
    tail -n 5 "$work/$name.out" >&2
    tail -n 30 "$work/$name.err" >&2
    exit 1
  fi
}

# What a Play downloads: the mods, the assets, the libraries and the game's own files.
downloads() {
  grep -E '"path":"/(launcher/mods|assets|mc/libraries|mc/v1)/' "$1" || true
}

# plays LABEL DATA DATA_FOLDER JAVA_FOLDER [VARIABLE=VALUE...]: a first Play into an empty data
# folder, which installs and starts the game, and a second one, which must download nothing.
# DATA is the data folder's Linux path, DATA_FOLDER its Windows path for --data-dir (or empty, as
# for play), JAVA_FOLDER the Linux path of the folder that holds the stand-in Java.
plays() {
  local label="$1" data="$2" data_folder="$3" jdks="$4"
  shift 4
  local invocations="$jdks/stand-in/invocations.txt"
  : >"$work/requests.log"
  play "$label, first" "$data_folder" "$(windows_path "$jdks")" "$@"
  local files
  files="$(find "$data/game" -type f | wc -l)"
  if [ ! -s "$invocations" ] || [ "$(downloads "$work/requests.log" | wc -l)" -eq 0 ]; then
    log "the first Play ($label) started no game or downloaded nothing"
    exit 1
  fi
  # The game's folder reached the game as it is named, as one argument.
  if ! grep -A1 -Fx -- '--gameDir' "$invocations" | tail -n1 | grep -q 'Игрок Данные\\game$'; then
    log "the game ($label) was not given its folder:"
    grep -A1 -Fx -- '--gameDir' "$invocations" >&2 || true
    exit 1
  fi
  log "first Play ($label): Ready, $(downloads "$work/requests.log" | wc -l) files downloaded," \
    "$files files in the data folder, the game started with $(grep -c . "$invocations") arguments"

  : >"$work/requests.log"
  : >"$invocations"
  play "$label, second" "$data_folder" "$(windows_path "$jdks")" "$@"
  if [ -n "$(downloads "$work/requests.log")" ]; then
    log "the second Play ($label) downloaded:"
    downloads "$work/requests.log" >&2
    exit 1
  fi
  if [ ! -s "$invocations" ]; then
    log "the second Play ($label) started no game"
    exit 1
  fi
  log "second Play ($label): Ready, nothing downloaded ($(grep -c . "$work/requests.log")" \
    "requests), the game started again"
}

# The folders are named in Cyrillic, as a Russian-speaking player's are. First in the tests'
# prefix and locale (C.UTF-8: the ANSI code page is 1252, and a name read through it becomes "?"),
# with the data and Java folders given as arguments.
add_java "$work/Джава"
plays "Cyrillic folders" "$work/Игрок Данные" "$(windows_path "$work/Игрок Данные")" "$work/Джава"

# Then as a Russian player's system has them: a prefix whose user profile is named in Cyrillic, in
# the ru_RU.UTF-8 locale (ANSI code page 1251, where a name read through the code page comes out
# in other letters instead of "?"), with the data folder in the profile's local application data
# named through LAUNCHER_DATA_DIR; then the self-update's install and rollback there (their
# folders lie in the profile's temporary folder).
# Absolute: the game starts in its own folder, and wine there must find the locale too.
locales="$(cd "$build_dir" && pwd)/locale"
if [ ! -d "$locales/ru_RU.UTF-8" ]; then
  mkdir -p "$locales"
  localedef -i ru_RU -f UTF-8 "$locales/ru_RU.UTF-8"
fi
ru_prefix="$(cd "$build_dir" && pwd)/wineprefix-ru"
ru_user="Игорь"
ru_env=(WINEPREFIX="$ru_prefix" USER="$ru_user" LOGNAME="$ru_user" LOCPATH="$locales"
  LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8)
if [ ! -d "$ru_prefix/drive_c/users/$ru_user" ]; then
  mkdir -p "$ru_prefix"
  env "${ru_env[@]}" "$wine" wineboot -i >/dev/null 2>&1 || echo "wineboot ended with $?" >&2
  # The new prefix is complete once its wine server has nothing left to run.
  WINEPREFIX="$ru_prefix" "$wineserver" -w || true
fi
ru_data="$ru_prefix/drive_c/users/$ru_user/AppData/Local/Игрок Данные"
rm -rf "$ru_data" "$ru_prefix/drive_c/Джава"
add_java "$ru_prefix/drive_c/Джава"
plays "Russian system" "$ru_data" "" "$ru_prefix/drive_c/Джава" "${ru_env[@]}" \
  "LAUNCHER_DATA_DIR=C:\\users\\$ru_user\\AppData\\Local\\Игрок Данные"
log "self-update's install and rollback (Russian system)"
if ! env "${ru_env[@]}" "$wine" "$build_dir/wine/self_update_wine_tests.exe" \
  >"$work/self-update-ru.out" 2>&1; then
  tail -n 40 "$work/self-update-ru.out" >&2
  exit 1
fi
grep -E '^\[  (PASSED|FAILED)' "$work/self-update-ru.out" >&2

[ -n "$windows_qt" ] || exit 0

# The Qt stage. The sign-in through the bot with the desktop program's controller: once the code
# is shown, the bot's player confirms it (the server's control call); the session is saved in the
# data folder, protected for this wine user. A third Play then runs with that session.
log "headless sign-in through the bot (Qt: $windows_qt)"
"$wine" "$build_dir/quorvale-headless.exe" sign-in \
  --server-url "$(server_env LAUNCHER_SERVER_URL)" \
  --data-dir "$(windows_path "$work/Игрок Данные")" \
  >"$work/sign-in.out" 2>"$work/sign-in.err" &
sign_in_pid=$!
# A deadline against hangs only.
for _ in $(seq 600); do
  grep -qs '"login_code":"[^"]' "$work/sign-in.out" && break
  kill -0 "$sign_in_pid" 2>/dev/null || break
  sleep 0.5
done
if ! grep -q '"login_code":"[^"]' "$work/sign-in.out"; then
  log "the sign-in showed no code"
  tail -n 30 "$work/sign-in.err" >&2
  exit 1
fi
curl -fsS -X POST "$(server_env LAUNCHER_SERVER_URL)/_control/telegram/confirm" >/dev/null
if ! wait "$sign_in_pid" || ! tail -n1 "$work/sign-in.out" | grep -q '"signed_in":true'; then
  log "the sign-in did not end signed in:"
  tail -n 3 "$work/sign-in.out" >&2
  tail -n 30 "$work/sign-in.err" >&2
  exit 1
fi
log "signed in as $(tail -n1 "$work/sign-in.out" | grep -o '"nickname":"[^"]*"')"

SESSION=saved play saved-session "$(windows_path "$work/Игрок Данные")" "$(windows_path "$work/Джава")"
log "Play with the saved session: Ready"
