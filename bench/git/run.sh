#!/usr/bin/env bash
# Builds and runs the Git sync benchmark: the service's sync of a 2000-request
# workspace with one changed request against plain git add/commit/fetch/merge/push.
# Usage: bench/git/run.sh [runs] (default 9). Builds into build-bench/.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs="${1:-9}"
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF >/dev/null
if ninja -C build-bench -t targets all 2>/dev/null | grep -q '^corvane_git_sync_bench:'; then
  cmake --build build-bench --target corvane_git_sync_bench
  bench=build-bench/bench/git/corvane_git_sync_bench
else
  # bench/CMakeLists.txt does not list this folder yet: link against the built module.
  cmake --build build-bench --target corvane_gitsync
  bench=build-bench/corvane_git_sync_bench
  b=build-bench/src
  g++ -std=c++23 -O2 -Isrc -Ibuild-bench/generated \
    -DCORVANE_GIT_BENCH_PLAIN="\"$PWD/bench/git/plain.sh\"" bench/git/git_sync_bench.cpp \
    $b/gitsync/libcorvane_gitsync.a $b/localpath/libcorvane_localpath.a $b/platform/libcorvane_platform.a \
    $b/base/libcorvane_base.a -lre2 -lfmt -lcrypto -ldl -o "$bench"
fi
scratch="$(mktemp -d /var/tmp/corvane-git-bench.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
"$bench" "$scratch/work" "$runs"
