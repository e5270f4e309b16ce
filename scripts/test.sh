#!/usr/bin/env bash
# Installs what is needed, builds Corvane and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
ctest --test-dir build --output-on-failure --timeout 600 -j "$(nproc)"

# The official MCP client against `corvane serve` (pinned by tests/mcp/package-lock.json).
(cd tests/mcp && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
CORVANE_EXECUTABLE="$PWD/build/corvane" node --test tests/mcp/
