#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, skipping what is present.
# Idempotent and quiet; runs as root (or through sudo when it is available).
#   --no-windows   skip the Windows cross-compiler and wine (enough for the demo)
set -euo pipefail

windows=1
for arg in "$@"; do
  case "$arg" in
    --no-windows) windows=0 ;;
    *) echo "unknown option $arg" >&2; exit 2 ;;
  esac
done

packages=(
  g++ cmake ninja-build pkg-config ca-certificates lld
  libfmt-dev
  libboost1.81-dev
  libidn2-dev libicu-dev
  libcurl4-openssl-dev libssl-dev
  libgtest-dev libgmock-dev googletest
  openjdk-17-jdk-headless
  libzip-dev
  time
  # The window (Qt 6 Quick) and quorvale-art (QImage/QPainter, the SVG renderer). Debian's QML modules do not pull the modules they import, and
  # libqt6gui6 only recommends the platform plugins, so each is named here.
  qt6-base-dev qt6-declarative-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins
  qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtqml-models
  qml6-module-qtqml-workerscript
  # The error details screen's scroll view: Qt Quick Controls (its Basic style) and templates.
  qml6-module-qtquick-controls qml6-module-qtquick-templates
  fonts-dejavu-core
  # Metric-close stand-ins for the window's fonts (Segoe UI, Trebuchet MS, Consolas) on Linux.
  fonts-liberation2
  # Whole-window tests: a virtual X server, a pointer driver, a clipboard reader, and the screen
  # dump the test command's windowed demo is checked with (xwd).
  xvfb xdotool xclip x11-apps
  # A real web server for the HTTP/2 and HTTP/1.1 tests over TLS and the network benchmark.
  nginx-light
)
if [ "$windows" -eq 1 ]; then
  # dpkg-dev: apt-get source unpacks the source packages scripts/windows-deps.sh builds.
  # libz-mingw-w64-dev: zlib for the cross-built libzip (scripts/windows-deps.sh --full).
  # locales: the ru_RU locale's sources, compiled by scripts/test-windows.sh for a Russian wine.
  packages+=(g++-mingw-w64-x86-64-posix wine64 dpkg-dev libz-mingw-w64-dev locales)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
