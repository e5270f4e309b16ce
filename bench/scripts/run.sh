#!/bin/sh
# Script benchmarks: one script step against the bare engine, and a scripted
# collection run by `corvane run` against newman. Prints the figures.
# usage: bench/scripts/run.sh [build folder] [requests] [runs]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
requests=${2:-1000}
runs=${3:-3}
work=$(mktemp -d /tmp/corvane-bench-scripts-XXXXXX)
trap 'rm -rf "$work"' EXIT
engine="$build/_npm/qjsc-0.3.0/package/deps/quickjs_2021_03_27"
g++ -O2 -std=c++20 -I"$engine" "$here/bare_engine.cpp" "$build/libcorvane_quickjs.a" -lm -lpthread -o "$work/bare-engine"
(cd "$here" && [ -d node_modules ] || npm ci --ignore-scripts --silent)
python3 "$here/compare.py" "$build/corvane" "$work/bare-engine" "$work" "$requests" "$runs" \
  "$build/src/scripting/corvane_script_step_bench"
