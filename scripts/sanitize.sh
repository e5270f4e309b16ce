#!/usr/bin/env bash
# Builds the module unit tests with sanitizers and runs them:
#   scripts/sanitize.sh address   AddressSanitizer + UndefinedBehaviorSanitizer, in build-asan/
#   scripts/sanitize.sh thread    ThreadSanitizer, in build-tsan/
# Covered under AddressSanitizer: the unit tests of every module below. Under
# ThreadSanitizer, which costs more, those of the modules that run threads:
# base (contexts), platform (processes), httprunner (the shared transport),
# protocols (the WebSocket and event-stream runs), scripting (the deadline
# watcher), app (jobs), gitsync (Git processes), server and command (the web
# service and MCP tasks); not gRPC, whose uninstrumented library hands buffers
# between threads in ways ThreadSanitizer cannot see. The tests that
# drive the built executable (tests/cli, the confined script worker, whose
# seccomp filter refuses what the sanitizer runtimes need), the credential-store
# daemon tests, the page's tests and the benchmarks run in the normal build only: on a small machine instrumenting
# the executable they start costs build time for little the unit tests do not
# already reach. Any report fails the run (halt_on_error); AddressSanitizer
# also reports leaks at exit.
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-}"

case "$kind" in
address)
  out=build-asan
  sanitize="address;undefined"
  # grpc and grpc_impl: the gRPC handler's tests (the gRPC library itself is not
  # instrumented, our code around it is).
  modules=(base platform model workspace localpath httprunner protocols grpc grpc_impl scripting vault app gitsync
           server apidocs mockserver bridge command)
  ;;
thread)
  out=build-tsan
  sanitize="thread"
  modules=(base platform httprunner protocols scripting app gitsync server mockserver bridge command)
  ;;
*)
  echo "usage: scripts/sanitize.sh address|thread" >&2
  exit 2
  ;;
esac

# Configured every time (cheap when nothing changed), so options added later
# reach build folders made before them. The unit tests need no web page.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# -O1 with line tables only: what the sanitizers need for exact reports with
# file and line, at a quarter of the compile time of -O2 with full debug
# information (instrumented -O2 builds are the slowest step of the test command).
flags="-O1 -g1 -DNDEBUG"
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE="$sanitize" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
  -DCORVANE_FRONTEND=OFF "${launcher[@]}" >/dev/null

targets=()
for m in "${modules[@]}"; do targets+=("corvane_${m}_tests"); done
cmake --build "$out" --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
labels="^($(IFS='|'; echo "${modules[*]}"))\$"
ctest --test-dir "$out" --output-on-failure --timeout 900 -j "$(nproc)" -L "$labels"
