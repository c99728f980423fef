#!/usr/bin/env bash
# Installs what is missing, builds a Debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer into build/, and runs every test; builds the Release programs as the
# demo does into build-release/ and runs the demo headless and in its window
# (scripts/test-release.sh); then cross-compiles the core for Windows with its tests into
# build-win32/ and runs them under wine (scripts/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# Includes go down the layers only.
scripts/check-layers.sh
# Text and paths meet only in the ways that hold on Windows.
scripts/check-path-text.sh

build_dir="${BUILD_DIR:-build}"
jobs="${JOBS:-$(nproc)}"

# Unity groups: a cold build compiles the templates the files of one folder share once per group.
cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DLAUNCHER_SANITIZE=ON \
  -DLAUNCHER_UNITY_BUILD=ON \
  -DLAUNCHER_WARNINGS_AS_ERRORS=ON
cmake --build "$build_dir" -j "$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"

# What players run: the Release programs built as scripts/demo.sh builds them (warnings as
# errors, no test programs), the headless demo (sign-in, one whole Play to Ready) and the windowed
# demo on its own Xvfb until the home screen shows (scripts/test-release.sh).
BUILD_DIR="${RELEASE_BUILD_DIR:-build-release}" JOBS="$jobs" scripts/test-release.sh

# The Windows cross build, run under wine: scripts/test-windows.sh builds the whole core, its tests,
# quorvale-headless.exe and the self-update's install and rollback with mingw-w64 into
# build-win32/ (against the static libraries scripts/windows-deps.sh --full builds once per
# machine), runs the tests wine can run, then two headless Plays against this build's
# quorvale-devserver; with the Windows Qt cached on this machine (scripts/windows-qt.sh) also the
# Qt stage, else one line says it was skipped.
BUILD_DIR="${WIN32_BUILD_DIR:-build-win32}" DEVSERVER_BUILD_DIR="$build_dir" JOBS="$jobs" \
  scripts/test-windows.sh
