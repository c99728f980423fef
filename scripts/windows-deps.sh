#!/usr/bin/env bash
# Builds the static mingw-w64 libraries the Windows cross build links, from Debian 12's source
# packages, into a cache outside the clone, and prints the prefix that holds them (include/, lib/)
# as its last line. The cache folder is named after this script's content and the source
# versions, so each machine builds once; a second run only looks the versions up.
#
# What the self-update's Qt-free half and the core files it links need: OpenSSL's libcrypto
# (digests) and ICU's common library with stub data (Unicode character properties and case
# mapping, which are compiled into the library; no locale data). Each library built is marked in
# the prefix by built/NAME: the version built and its CPU seconds (user + system).
#
# Environment: JOBS (parallel jobs, default: the number of cores), LAUNCHER_WINDOWS_DEPS_CACHE
# (the cache root, default ${XDG_CACHE_HOME:-~/.cache}/quorvale/windows-deps).
set -euo pipefail

if [ $# -ne 0 ]; then
  echo "usage: $0" >&2
  exit 2
fi

script="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
jobs="${JOBS:-$(nproc)}"
cache_root="${LAUNCHER_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvale/windows-deps}"
host=x86_64-w64-mingw32
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

libraries=(openssl icu)

log() { echo "windows-deps: $*" >&2; }

# apt-get source needs a deb-src entry; without one, add one that mirrors the machine's Debian
# entries (same archive, suites and components) and refresh the package lists once.
have_source_index() {
  apt-get source --print-uris -qq openssl >/dev/null 2>&1
}
add_source_entries() {
  local list=/etc/apt/sources.list.d/quorvale-deb-src.sources
  local entries=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    # deb822 stanzas: each "Types: deb" stanza of Debian's archive again as "Types: deb-src".
    entries="$(awk 'BEGIN { RS = ""; ORS = "\n\n" }
      /(^|\n)Types:[^\n]*deb/ && /debian/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
      /etc/apt/sources.list.d/debian.sources)"
  fi
  if [ -z "$entries" ] && [ -f /etc/apt/sources.list ]; then
    list=/etc/apt/sources.list.d/quorvale-deb-src.list
    entries="$(sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' /etc/apt/sources.list)"
  fi
  if [ -z "$entries" ]; then
    log "no Debian entry in the apt sources to derive a deb-src entry from"
    exit 1
  fi
  log "adding source package entries ($list)"
  printf '%s\n' "$entries" | $sudo tee "$list" >/dev/null
  $sudo apt-get update -qq
}
if ! have_source_index; then
  add_source_entries
fi

# The versions the package lists offer for a source package, newest first (local lists only).
offered_versions() {
  apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u | sort -rV
}
versions=""
for name in "${libraries[@]}"; do
  offered="$(offered_versions "$name" | tr '\n' ' ')"
  if [ -z "$offered" ]; then
    log "no source package $name"
    exit 1
  fi
  versions+="$name=${offered% } "
done
key="$( (sha256sum <"$script"; echo "$versions") | sha256sum | cut -c1-16)"
prefix="$cache_root/$key"

missing=()
for name in "${libraries[@]}"; do
  [ -f "$prefix/built/$name" ] || missing+=("$name")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$prefix/built" "$prefix/include" "$prefix/lib"
# One build at a time per prefix; a run that waited finds the libraries built.
exec 9>"$prefix/lock"
flock 9
log "building ${missing[*]} into $prefix"
work="$(mktemp -d "$cache_root/.build-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Runs a build step of a library and records its CPU seconds (user + system, children included).
timed() {
  local name="$1"
  shift
  /usr/bin/time -a -f '%U %S' -o "$work/$name.cpu" "$@"
}
cpu_seconds() {
  awk '{ total += $1 + $2 } END { printf "%.0f", total }' "$work/$1.cpu"
}

# Unpacks a source package (Debian's patches applied) into the work folder and prints its folder:
# the newest offered version that the archive serves (a security update's files can lag behind
# its package list).
fetch() {
  local name="$1" version
  for version in $(offered_versions "$name"); do
    if (cd "$work" && apt-get source -qq --only-source "$name=$version" >"$work/$name-fetch.log" 2>&1); then
      find "$work" -maxdepth 1 -mindepth 1 -type d -name "$name-*" | head -n1
      echo "$version" >"$work/$name-version"
      return 0
    fi
    log "$name $version: not fetched, trying an older version"
  done
  cat "$work/$name-fetch.log" >&2
  exit 1
}

# libcrypto only: no shared library, modules, engines, tests or programs.
build_openssl() {
  local src
  src="$(fetch openssl)"
  (
    cd "$src"
    timed openssl ./Configure mingw64 no-shared no-module no-engine no-dso no-tests \
      no-legacy \
      --cross-compile-prefix= \
      CC="$host-gcc-posix" AR="$host-ar" RANLIB="$host-ranlib" RC="$host-windres" \
      --prefix="$prefix" --libdir=lib >"$work/openssl.log" 2>&1
    timed openssl make -j "$jobs" build_generated >>"$work/openssl.log" 2>&1
    timed openssl make -j "$jobs" libcrypto.a >>"$work/openssl.log" 2>&1
  ) || { tail -n 15 "$work/openssl.log" >&2; exit 1; }
  cp "$src/libcrypto.a" "$prefix/lib/"
  mkdir -p "$prefix/include/openssl"
  cp "$src"/include/openssl/*.h "$prefix/include/openssl/"
}

# The common library only, with the stub data library: character properties and case mapping
# are compiled into the common library. ICU's cross build asks for a configured native tree
# (its two cross files); with no data to build, none of the native tools is compiled.
build_icu() {
  local src
  src="$(fetch icu)"
  local native="$work/icu-native" cross="$work/icu-cross"
  local options=(--disable-shared --enable-static --disable-tests --disable-samples
    --disable-extras --disable-icuio --disable-layoutex --disable-tools)
  # The cross tree's library folder, which only ICU's top-level make would create.
  mkdir -p "$native" "$cross/lib"
  (
    cd "$native"
    timed icu "$src/source/configure" "${options[@]}" >"$work/icu.log" 2>&1
    timed icu make config/icucross.mk config/icucross.inc >>"$work/icu.log" 2>&1
    cd "$cross"
    timed icu "$src/source/configure" --host="$host" --with-cross-build="$native" \
      CC="$host-gcc-posix" CXX="$host-g++-posix" "${options[@]}" >>"$work/icu.log" 2>&1
    timed icu make -j "$jobs" -C stubdata >>"$work/icu.log" 2>&1
    timed icu make -j "$jobs" -C common >>"$work/icu.log" 2>&1
  ) || { tail -n 15 "$work/icu.log" >&2; exit 1; }
  cp "$cross"/lib/*.a "$cross"/stubdata/*.a "$prefix/lib/"
  mkdir -p "$prefix/include/unicode"
  cp "$src"/source/common/unicode/*.h "$prefix/include/unicode/"
}

for name in "${libraries[@]}"; do
  [ -f "$prefix/built/$name" ] && continue
  "build_$name"
  log "$name $(cat "$work/$name-version"): $(cpu_seconds "$name") CPU seconds"
  echo "$(cat "$work/$name-version") $(cpu_seconds "$name")" >"$prefix/built/$name"
done
echo "$prefix"
