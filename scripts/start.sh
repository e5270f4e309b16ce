#!/usr/bin/env bash
# Installs what is needed, builds Corvane and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
# Until the desktop window exists, starting without arguments shows the commands.
if [ $# -eq 0 ]; then set -- help; fi
exec build/corvane "$@"
