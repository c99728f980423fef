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

# >>> full
# --full: also OpenSSL's libssl, curl (OpenSSL's TLS, HTTP and HTTPS only; the roots come from the
# program, as on Linux), libidn2 (its bundled libunistring) and libzip (zlib from Debian's
# libz-mingw-w64-dev): what the whole core, its tests and quorvale-headless link. They go into a
# prefix of their own, which also holds a copy of the base libraries and is printed instead. Its
# key covers the whole script; the base libraries' key leaves out these "full" blocks, so
# changing the full set keeps the base cache.
full=0
if [ "${1:-}" = "--full" ]; then
  full=1
  shift
fi
if [ $# -ne 0 ]; then
  echo "usage: $0 [--full]" >&2
  exit 2
fi
# <<< full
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
# >>> full
if [ "$full" -eq 1 ]; then
  # The base libraries first, found or built as without --full.
  base="$(JOBS="$jobs" LAUNCHER_WINDOWS_DEPS_CACHE="$cache_root" "$script" | tail -n1)"
  libraries=(openssl libidn2 libzip curl)
fi
# <<< full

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
# >>> full
if [ "$full" -eq 1 ]; then
  versions+="base=$base "
else
  stripped="$(mktemp)"
  sed '/^# >>> full$/,/^# <<< full$/d' "$script" >"$stripped"
  script="$stripped"
fi
# <<< full
key="$( (sha256sum <"$script"; echo "$versions") | sha256sum | cut -c1-16)"
# >>> full
[ "$full" -eq 1 ] || rm -f "$stripped"
# <<< full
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
# >>> full
if [ "$full" -eq 1 ]; then
  # The base libraries beside the full set: one prefix for the cross build.
  cp -R "$base/include/." "$prefix/include/"
  cp "$base"/lib/*.a "$prefix/lib/"
  cp "$base/built/icu" "$prefix/built/icu"
  cp "$base/built/openssl" "$prefix/built/libcrypto"
fi
# <<< full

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

# >>> full
if [ "$full" -eq 1 ]; then
  mingw_sysroot="/usr/$host"

  # libssl only, configured as the base build's libcrypto, from the same source version.
  build_openssl() {
    local version src
    version="$(cut -d' ' -f1 "$base/built/openssl")"
    (cd "$work" && apt-get source -qq --only-source "openssl=$version") >"$work/openssl-fetch.log" 2>&1 ||
      { cat "$work/openssl-fetch.log" >&2; exit 1; }
    echo "$version" >"$work/openssl-version"
    src="$(find "$work" -maxdepth 1 -mindepth 1 -type d -name "openssl-*" | head -n1)"
    (
      cd "$src"
      timed openssl ./Configure mingw64 no-shared no-module no-engine no-dso no-tests \
        no-legacy \
        --cross-compile-prefix= \
        CC="$host-gcc-posix" AR="$host-ar" RANLIB="$host-ranlib" RC="$host-windres" \
        --prefix="$prefix" --libdir=lib >"$work/openssl.log" 2>&1 &&
        timed openssl make -j "$jobs" build_generated >>"$work/openssl.log" 2>&1 &&
        timed openssl make -j "$jobs" libssl.a >>"$work/openssl.log" 2>&1
    ) || { tail -n 15 "$work/openssl.log" >&2; exit 1; }
    cp "$src/libssl.a" "$prefix/lib/"
  }

  # The library only (its bundled libunistring compiled in: mingw-w64 has none), no programs, documents or
  # translations. gnulib's folder first: it generates headers the other two include.
  # (Steps are chained: errexit does not reach into a subshell on the left of "||".)
  build_libidn2() {
    local src
    src="$(fetch libidn2)"
    (
      cd "$src"
      timed libidn2 ./configure --host="$host" CC="$host-gcc-posix" \
        --disable-shared --enable-static --disable-doc --disable-nls --disable-valgrind-tests \
        --disable-gcc-warnings --without-libunistring-prefix --without-libiconv-prefix \
        >"$work/libidn2.log" 2>&1 &&
        timed libidn2 make -j "$jobs" -C gl >>"$work/libidn2.log" 2>&1 &&
        timed libidn2 make -j "$jobs" -C unistring >>"$work/libidn2.log" 2>&1 &&
        timed libidn2 make -j "$jobs" -C lib libidn2.la >>"$work/libidn2.log" 2>&1
    ) || { tail -n 15 "$work/libidn2.log" >&2; exit 1; }
    cp "$src/lib/.libs/libidn2.a" "$prefix/lib/"
    cp "$src/lib/idn2.h" "$prefix/include/"
  }

  # The library only, with zlib's deflate (no bzip2, lzma or encryption).
  build_libzip() {
    local src build="$work/libzip-build"
    src="$(fetch libzip)"
    (
      timed libzip cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$host-gcc-posix" \
        -DCMAKE_RC_COMPILER="$host-windres" \
        -DCMAKE_FIND_ROOT_PATH="$mingw_sysroot" -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
        -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
        -DZLIB_LIBRARY="$mingw_sysroot/lib/libz.a" -DZLIB_INCLUDE_DIR="$mingw_sysroot/include" \
        -DBUILD_SHARED_LIBS=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
        -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
        -DENABLE_WINDOWS_CRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
        -DBUILD_DOC=OFF >"$work/libzip.log" 2>&1 &&
        timed libzip cmake --build "$build" -j "$jobs" --target zip >>"$work/libzip.log" 2>&1
    ) || { tail -n 15 "$work/libzip.log" >&2; exit 1; }
    cp "$build/lib/libzip.a" "$prefix/lib/"
    cp "$src/lib/zip.h" "$build/zipconf.h" "$prefix/include/"
  }

  # libcurl only, over OpenSSL (libssl above, the base libcrypto): HTTP and HTTPS, no other
  # protocol, TLS back end, compression or CA bundle of its own.
  build_curl() {
    local src
    src="$(fetch curl)"
    (
      cd "$src"
      timed curl ./configure --host="$host" CC="$host-gcc-posix" \
        CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" \
        LIBS="-lssl -lcrypto -lws2_32 -lcrypt32 -lbcrypt -ladvapi32 -luser32" \
        --disable-shared --enable-static --with-openssl="$prefix" \
        --without-zlib --without-brotli --without-zstd --without-libidn2 --without-libpsl \
        --without-nghttp2 --without-libssh2 --without-librtmp --without-ca-bundle \
        --without-ca-path --without-ca-fallback --disable-ftp --disable-file --disable-ldap \
        --disable-ldaps --disable-rtsp --disable-dict --disable-telnet --disable-tftp \
        --disable-pop3 --disable-imap --disable-smb --disable-smtp --disable-gopher \
        --disable-mqtt --disable-manual --disable-docs >"$work/curl.log" 2>&1 &&
        timed curl make -j "$jobs" -C lib >>"$work/curl.log" 2>&1
    ) || { tail -n 15 "$work/curl.log" >&2; exit 1; }
    cp "$src/lib/.libs/libcurl.a" "$prefix/lib/"
    mkdir -p "$prefix/include/curl"
    cp "$src"/include/curl/*.h "$prefix/include/curl/"
  }
fi
# <<< full
for name in "${libraries[@]}"; do
  [ -f "$prefix/built/$name" ] && continue
  "build_$name"
  log "$name $(cat "$work/$name-version"): $(cpu_seconds "$name") CPU seconds"
  echo "$(cat "$work/$name-version") $(cpu_seconds "$name")" >"$prefix/built/$name"
done
echo "$prefix"
