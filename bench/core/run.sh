#!/usr/bin/env bash
# Builds and runs the core benchmark (Release build in build-bench/).
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench --target corvane_core_bench
build-bench/bench/core/corvane_core_bench
