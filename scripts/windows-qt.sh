#!/usr/bin/env bash
# Builds the static Qt 6 for Windows x64 that the player's QuorvaleLauncher.exe links, with
# mingw-w64 (POSIX threads) from Debian 12's source packages: qtbase, then qtsvg and
# qtdeclarative. Debian's own Qt of the same version serves as the host tools (moc, rcc,
# qmlcachegen...). The result goes into a cache outside the clone, in a folder named after this
# script's content, the source versions and the host tools' version, so each machine builds once;
# the prefix (a Qt installation: bin/, include/, lib/, plugins/, qml/) is the last line printed.
#
# Only what the program uses: Core and Gui with the Windows platform plugin, PNG, ICO and Qt's own
# copies of zlib, PCRE2 and HarfBuzz (fonts through DirectWrite: no FreeType); no SQL, network,
# printing, D-Bus, widgets, XML or test library, and no tablet input (Debian's tarball leaves out
# the Wintab header it needs). Direct2D stays: Qt 6.4 builds its DirectWrite font database, which
# the Windows platform plugin uses, only with it. QML, Quick with the Basic style
# of Quick Controls; SVG.
#
# Each module built is marked in the prefix by built/NAME: its source version, CPU seconds (user +
# system, children included), wall seconds and the parallel jobs it ran with.
#
#   --cached   build nothing: print the prefix and succeed only when every module is built
#
# Environment: JOBS (parallel jobs, default: the number of cores), LAUNCHER_WINDOWS_QT_CACHE (the
# cache root, default ${XDG_CACHE_HOME:-~/.cache}/quorvale/windows-qt).
set -euo pipefail

cached_only=0
if [ "${1:-}" = "--cached" ]; then
  cached_only=1
  shift
fi
if [ $# -ne 0 ]; then
  echo "usage: $0 [--cached]" >&2
  exit 2
fi

scripts="$(cd "$(dirname "$0")" && pwd)"
script="$scripts/$(basename "$0")"
jobs="${JOBS:-$(nproc)}"
cache_root="${LAUNCHER_WINDOWS_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvale/windows-qt}"
host=x86_64-w64-mingw32
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
modules=(qt6-base qt6-svg qt6-declarative)

log() { echo "windows-qt: $*" >&2; }

# The source package helpers of scripts/windows-deps.sh: the deb-src entry, the offered versions
# and the fetch of a source package into "$work".
eval "$(sed -n -e '/^have_source_index() {$/,/^}$/p' -e '/^add_source_entries() {$/,/^}$/p' \
  -e '/^offered_versions() {$/,/^}$/p' -e '/^fetch() {$/,/^}$/p' "$scripts/windows-deps.sh")"
for helper in have_source_index add_source_entries offered_versions fetch; do
  if ! declare -F "$helper" >/dev/null; then
    log "scripts/windows-deps.sh no longer defines $helper()"
    exit 1
  fi
done

# The host tools must be the very version built: Qt refuses others.
host_version="$(dpkg-query -W -f='${Version}' qt6-declarative-dev-tools 2>/dev/null || true)"
host_base_version="$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null || true)"

if [ "$cached_only" -eq 0 ] && ! have_source_index; then
  add_source_entries
fi
versions="host=$host_base_version/$host_version "
for name in "${modules[@]}"; do
  offered="$(offered_versions "$name" | head -n1)"
  if [ -z "$offered" ]; then
    [ "$cached_only" -eq 1 ] && exit 1
    log "no source package $name"
    exit 1
  fi
  versions+="$name=$offered "
done
key="$( (sha256sum <"$script"; echo "$versions") | sha256sum | cut -c1-16)"
prefix="$cache_root/$key"

missing=()
for name in "${modules[@]}"; do
  [ -f "$prefix/built/$name" ] || missing+=("$name")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "$prefix"
  exit 0
fi
[ "$cached_only" -eq 1 ] && exit 1

upstream() { echo "${1%%[+-]*}"; }
for name in "${modules[@]}"; do
  wanted="$(upstream "$(offered_versions "$name" | head -n1)")"
  if [ "$(upstream "$host_base_version")" != "$wanted" ] ||
    [ "$(upstream "$host_version")" != "$wanted" ]; then
    log "$name $wanted needs Debian's host Qt $wanted (qt6-base-dev-tools," \
      "qt6-declarative-dev-tools: ${host_base_version:-none}, ${host_version:-none})"
    exit 1
  fi
done

mkdir -p "$prefix/built"
# One build at a time per prefix; a run that waited finds the modules built.
exec 9>"$prefix/lock"
flock 9
log "building ${missing[*]} into $prefix with $jobs jobs"
work="$(mktemp -d "$cache_root/.build-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The cross toolchain, kept in the prefix: the installed Qt's own toolchain file
# (lib/cmake/Qt6/qt.toolchain.cmake) loads it, for the later modules and the program.
cat >"$prefix/mingw-w64.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_CXX_COMPILER $host-g++-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

# Runs a build step of a module and records its wall and CPU seconds.
timed() {
  local name="$1"
  shift
  /usr/bin/time -a -f '%e %U %S' -o "$work/$name.time" "$@"
}
seconds() {
  awk -v field="$2" '{ wall += $1; cpu += $2 + $3 }
    END { printf "%.0f", field == "wall" ? wall : cpu }' "$work/$1.time"
}

# Configures, builds and installs one module; the options follow its source folder.
build_module() {
  local name="$1" src build="$work/build-$1"
  shift
  src="$(fetch "$name")" || { log "$name: its source package cannot be fetched"; exit 1; }
  (
    timed "$name" cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
      -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
      "$@" >"$work/$name.log" 2>&1 &&
      timed "$name" cmake --build "$build" -j "$jobs" >>"$work/$name.log" 2>&1 &&
      timed "$name" cmake --install "$build" >>"$work/$name.log" 2>&1
  ) || { tail -n 30 "$work/$name.log" >&2; exit 1; }
}

build_qt6-base() {
  build_module qt6-base -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-w64.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
    -DFEATURE_pkg_config=OFF -DFEATURE_glib=OFF -DFEATURE_icu=OFF -DFEATURE_zstd=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_freetype=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF \
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF \
    -DFEATURE_testlib=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_widgets=OFF \
    -DFEATURE_vulkan=OFF -DFEATURE_textodfwriter=OFF \
    -DFEATURE_androiddeployqt=OFF -DFEATURE_qmake=OFF \
    -DFEATURE_tabletevent=OFF
}

# The later modules through the installed Qt's toolchain file, which loads the cross toolchain
# and names the host tools.
build_qt6-svg() {
  build_module qt6-svg -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake"
}

build_qt6-declarative() {
  build_module qt6-declarative -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DFEATURE_qml_debug=OFF -DFEATURE_qml_preview=OFF -DFEATURE_quick_particles=OFF \
    -DFEATURE_quickcontrols2_fusion=OFF -DFEATURE_quickcontrols2_imagine=OFF \
    -DFEATURE_quickcontrols2_material=OFF -DFEATURE_quickcontrols2_universal=OFF \
    -DFEATURE_quickcontrols2_windows=OFF -DFEATURE_quickcontrols2_macos=OFF \
    -DFEATURE_quickcontrols2_ios=OFF
}

for name in "${modules[@]}"; do
  [ -f "$prefix/built/$name" ] && continue
  "build_$name"
  log "$name $(cat "$work/$name-version"): $(seconds "$name" cpu) CPU seconds," \
    "$(seconds "$name" wall) s wall with $jobs jobs"
  echo "$(cat "$work/$name-version") $(seconds "$name" cpu) $(seconds "$name" wall) $jobs" \
    >"$prefix/built/$name"
done
echo "$prefix"
