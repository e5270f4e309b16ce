#!/usr/bin/env bash
# Fuzzes a reader of outside input with libFuzzer for a bounded time:
#   scripts/fuzz.sh yaml [seconds]   the workspace YAML reader and the writer's round trip
#   scripts/fuzz.sh api [seconds]    the web service's /rpc body and /mcp messages
#   scripts/fuzz.sh all [seconds]    each target in turn (what scripts/test.sh runs)
# (default 60 seconds each). CMake builds the targets with clang 16 into
# build-fuzz/, outside the normal g++ build (see cmake/fuzz.cmake). Seeds come
# from scripts/fuzz-seeds/<target>/; the corpus grows in build-fuzz/<target>-corpus;
# a crash leaves its input in build-fuzz/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
target="${1:-yaml}"
seconds="${2:-60}"
cxx="${CXX_FUZZ:-clang++-16}"
out=build-fuzz

case "$target" in
yaml | api) targets=("$target") ;;
all) targets=(yaml api) ;;
*)
  echo "usage: scripts/fuzz.sh yaml|api|all [seconds]" >&2
  exit 2
  ;;
esac

if [ ! -f "$out/build.ninja" ]; then
  launcher=()
  if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
  cmake -S . -B "$out" -G Ninja -DCORVANE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="${cxx/clang++/clang}" "${launcher[@]}" >/dev/null
fi
cmake -DCORVANE_FUZZ_SECONDS="$seconds" "$out" >/dev/null
cmake --build "$out" --target "${targets[@]/%/_fuzz}"
ctest --test-dir "$out" --output-on-failure -R "^fuzz_($(IFS='|'; echo "${targets[*]}"))\$"
