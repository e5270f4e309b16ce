#!/usr/bin/env bash
# The example workspace keeps passing against the example API in both environments.
set -euo pipefail
corvane=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
data=$(mktemp -d)
python3 "$top/examples/bookstore_server.py" > "$data/server.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true; rm -rf "$data"' EXIT
for _ in $(seq 100); do
  grep -q bookstore "$data/server.log" && break
  sleep 0.1
done
for environment in 로컬 env-staging; do
  CORVANE_USER_DATA="$data/user" "$corvane" run --workspace "$top/examples/bookstore" --environment "$environment" > "$data/out.json"
  python3 -c "import json,sys; j=json.load(open(sys.argv[1])); assert j['status']=='done' and j['completed']==6, j" "$data/out.json"
done
echo "example workspace: both environments passed"
