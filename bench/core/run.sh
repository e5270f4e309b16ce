#!/usr/bin/env bash
# Builds and runs the core benchmark (Release build in build-bench/).
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench --target corvane_core_bench
echo "== private data folder on disk"
CORVANE_BENCH_DATA=/var/tmp build-bench/bench/core/corvane_core_bench
if [ -d /dev/shm ]; then
  echo "== private data folder in memory (the core's own cost)"
  CORVANE_BENCH_DATA=/dev/shm build-bench/bench/core/corvane_core_bench
fi
