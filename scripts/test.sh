#!/usr/bin/env bash
# Installs what is missing, builds a Debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer into build/, and runs every test; then cross-compiles the Win32 half
# of the platform layer and the self-update's Qt-free half with their tests into build-win32/ and
# runs them under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# Includes go down the layers only.
scripts/check-layers.sh

build_dir="${BUILD_DIR:-build}"
jobs="${JOBS:-$(nproc)}"

# Unity groups: a cold build compiles the templates the files of one folder share once per group.
cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DLAUNCHER_SANITIZE=ON \
  -DLAUNCHER_UNITY_BUILD=ON
cmake --build "$build_dir" -j "$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"

# The Windows cross build (the mingw-cross preset's build): the platform layer, the self-update's
# Qt-free half and the core files it links, with their tests and the self-update's install and
# rollback, cross-compiled with mingw-w64 against the static libraries scripts/windows-deps.sh
# builds once per machine, and run under wine in a prefix of its own.
win_deps="$(JOBS="$jobs" scripts/windows-deps.sh)"
win_build="${WIN32_BUILD_DIR:-build-win32}"
cmake -S . -B "$win_build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DLAUNCHER_MINGW_CROSS=ON \
  -DLAUNCHER_WINDOWS_DEPS="$win_deps"
cmake --build "$win_build" -j "$jobs"

WINEPREFIX="$(cd "$win_build" && pwd)/wineprefix"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver="$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver64)"
wine="$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)"
# Stop this prefix's wine server (and anything a failed test left running in it) on the way out.
trap '"$wineserver" -k 2>/dev/null || true' EXIT
# One server for the whole run, and the prefix made before tests start side by side: wine
# programs that start together on a new prefix, or while an idle server is leaving, can find
# its folder half made or half removed.
mkdir -p "$WINEPREFIX"
"$wineserver" -p 2>/dev/null || true  # (one may run already)
"$wine" wineboot -i >/dev/null 2>&1 || echo "wineboot ended with $?" >&2
ctest --test-dir "$win_build" --output-on-failure -j "$jobs"
