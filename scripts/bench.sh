#!/usr/bin/env bash
# The install and launch benchmark (bench/install/run.py): builds the Release programs it needs
# into build-bench/ (no tests), then runs it. Not part of the tests or CI.
#   scripts/bench.sh [--preset small|large] [--runs N] [--drop-caches] [--json FILE]
#                    [--compare OLD_PROGRAM] [--network loopback|tls] [--delay-ms MS]
#                    [--settle SECONDS] [--only ROWS] [--fsync-cost]
#                    [--tls-end proxy|nginx] [--http2]
#   --network tls serves the world over TLS behind the latency proxy (quorvale-latency-proxy,
#   --delay-ms each way, default 15) and times the cold install and the warm Play against curl
#   through it; --tls-end nginx has nginx (nginx-light) end TLS behind the proxy, --http2 has it
#   offer HTTP/2 too.
#   BENCH_CACHE  where the generated world and the data folders go (default build-bench/
#                bench-cache/); it must be on the disk being measured
#   BENCH_BUILD_DIR  the build folder (default build-bench/)
#   JOBS         parallel build jobs (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --no-windows

build_dir="${BENCH_BUILD_DIR:-build-bench}"
# Configured as scripts/demo.sh configures its build (BENCH_BUILD_DIR=build-demo shares it).
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_BUILD_BENCH=ON -DLAUNCHER_UNITY_BUILD=ON \
  -DLAUNCHER_WARNINGS_AS_ERRORS="${WARNINGS_AS_ERRORS:-OFF}" >/dev/null
targets=(quorvale-devserver quorvale-bench-driver quorvale-latency-proxy)
if [ -f tools/headless/CMakeLists.txt ]; then targets+=(quorvale-headless); fi
cmake --build "$build_dir" -j "${JOBS:-3}" --target "${targets[@]}"

exec python3 bench/install/run.py --build "$build_dir" "$@"
