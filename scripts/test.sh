#!/usr/bin/env bash
# Installs what is needed, builds Corvane and runs every test:
#   1. the unit and integration tests of the normal build (build/);
#   2. the official MCP client against `corvane serve`;
#   3. the module unit tests under AddressSanitizer + UndefinedBehaviorSanitizer
#      (build-asan/) and under ThreadSanitizer (build-tsan/), see scripts/sanitize.sh;
#   4. each fuzz target for CORVANE_FUZZ_SECONDS (default 25) seconds, see scripts/fuzz.sh.
# CORVANE_TEST_QUICK=1 stops after step 2. Each step prints its wall time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

started=$SECONDS
step() {
  local name="$1"
  shift
  local t=$SECONDS
  echo "== $name"
  "$@"
  echo "== $name: $((SECONDS - t)) s"
}

# Node packages of the test servers and clients, each folder pinned by its own
# package-lock.json; install scripts never run.
node_packages() {
  local lock
  for lock in tests/*/package-lock.json; do
    [ -f "$lock" ] || continue
    (cd "$(dirname "$lock")" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  done
}

normal_tests() {
  node_packages
  CORVANE_STRICT=ON scripts/build.sh
  ctest --test-dir build --output-on-failure --timeout 600 -j "$(nproc)"
}

# The official MCP client against `corvane serve` (pinned by tests/mcp/package-lock.json).
mcp_tests() {
  CORVANE_EXECUTABLE="$PWD/build/corvane" node --test tests/mcp/
}

step "build and tests" normal_tests
step "MCP client" mcp_tests
if [ "${CORVANE_TEST_QUICK:-0}" != 1 ]; then
  step "AddressSanitizer + UBSan" scripts/sanitize.sh address
  step "ThreadSanitizer" scripts/sanitize.sh thread
  step "fuzzing" scripts/fuzz.sh all "${CORVANE_FUZZ_SECONDS:-25}"
fi
echo "== all tests passed in $((SECONDS - started)) s"
