#!/usr/bin/env bash
# Configures (once) and builds Corvane into build/.
# CORVANE_STRICT=ON (what the test command sets) turns warnings into errors,
# with the stricter set of cmake/strict.cmake; a plain build leaves it as it was.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/build.ninja ]; then
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  # Optimised, with line tables only: backtraces keep file and line, and the
  # build compiles and links in far less time than with full debug information.
  flags="-O2 -g1 -DNDEBUG"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${CORVANE_BUILD_TYPE:-RelWithDebInfo}" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" "${launcher[@]}"
fi
if [ -n "${CORVANE_STRICT:-}" ]; then
  cmake -DCORVANE_STRICT="$CORVANE_STRICT" build >/dev/null
fi
cmake --build build
