#!/bin/sh
# Builds the web user interface: tools/build.sh <frontend folder> <output folder>.
# npm ci runs only when package-lock.json differs from what node_modules was
# installed from; install scripts never run.
set -eu
src=$1
out=$2
cd "$src"
if ! cmp -s package-lock.json node_modules/.corvane-lock 2>/dev/null; then
  npm ci --ignore-scripts --no-audit --no-fund
  cp package-lock.json node_modules/.corvane-lock
fi
./node_modules/.bin/tsc --noEmit
./node_modules/.bin/vite build --logLevel warn --outDir "$out" --emptyOutDir
