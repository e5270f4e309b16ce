#!/bin/sh
# The peer: the same sync done with plain git commands in the clone $1.
set -e
cd "$1"
git add -A requests
git commit -qm "Update API workspace"
git fetch -q origin main
git merge -q --no-edit FETCH_HEAD
git push -q origin HEAD:main
