#!/usr/bin/env bash
# Fuzzes the JSON record readers with libFuzzer for the given number of seconds (default 60).
# Findings are written to build-fuzz/findings/. Not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

scripts/install-deps.sh
if ! command -v clang++-16 >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-16-dev 2>/dev/null | grep -q 'install ok installed'; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq clang-16 libclang-rt-16-dev >/dev/null
fi

build_dir=build-fuzz
# Debian's clang reports an older concepts level than the standard library's std::expected
# checks for, although it compiles it; the definition lifts that check.
CC=clang-16 CXX=clang++-16 cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_FUZZ=ON \
  -DCMAKE_CXX_FLAGS="-Wno-macro-redefined -D__cpp_concepts=202002L -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build_dir" --target json_reader_fuzz -j "$(nproc)"

corpus="$build_dir/corpus"
mkdir -p "$corpus" "$build_dir/findings"
cp -n core/tests/fixtures/real/*.json "$corpus/" 2>/dev/null || true
"$build_dir/fuzz/json_reader_fuzz" "$corpus" -max_total_time="$seconds" -max_len=65536 \
  -timeout=10 -artifact_prefix="$build_dir/findings/" -print_final_stats=1
