#!/usr/bin/env bash
# Load on the mock server: wrk against `corvane mock` and against a plain Node
# http server (server.js) answering the same fixed body with the same header
# fields, side by side in one run on loopback, ROUNDS times alternating
# (default 3), DURATION seconds each (default 10), CONNECTIONS connections
# (default 64). Prints each round's requests per second and p99 latency, the
# medians, the req/s ratio, and each server's peak resident memory (VmHWM).
# Run by hand: bench/mock/run.sh   (BUILD_DIR picks the build, default
# build-bench; CORVANE_BIN instead names an executable already built, with
# libcorvane-app.so beside it, and nothing is built; needs wrk, installed from
# Debian when missing, and node).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
duration="${DURATION:-10}"
connections="${CONNECTIONS:-64}"
rounds="${ROUNDS:-3}"

if ! command -v wrk >/dev/null; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends wrk
fi
if [ -n "${CORVANE_BIN:-}" ]; then
  corvane="$CORVANE_BIN"
else
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" --target corvane corvane_module >/dev/null
  corvane="$build/corvane"
fi

work="$(mktemp -d)"
mock_pid=""
node_pid=""
cleanup() {
  for pid in $mock_pid $node_pid; do kill -INT "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

body='{"id":42,"name":"Corvane mock benchmark","tags":["a","b","c"],"ok":true}'
mkdir -p "$work/ws/requests"
cat > "$work/ws/api-workspace.yaml" <<YAML
globals: []
id: bench-mock
name: mock benchmark
schema: 1
scriptsEnabled: false
YAML
cat > "$work/ws/requests/item.yaml" <<YAML
auth:
    type: none
body:
    mode: none
examples:
    - body: '$body'
      contentType: application/json
      name: ok
      status: "200"
extract: []
headers: []
id: item
method: GET
name: item
protocol: http
query: []
settings:
    timeout: 30000
tests: []
url: '{{baseUrl}}/items/{{id}}'
variables: []
YAML

"$corvane" mock --workspace "$work/ws" --port 0 > "$work/mock.json" &
mock_pid=$!
BODY="$body" node "$here/server.js" > "$work/node.port" &
node_pid=$!
for _ in $(seq 200); do [ -s "$work/mock.json" ] && [ -s "$work/node.port" ] && break; sleep 0.05; done
mock_url=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['url'])" "$work/mock.json")
node_url="http://127.0.0.1:$(cat "$work/node.port")"

# Both answer the same bytes of body.
[ "$(curl -s --noproxy '*' "$mock_url/items/7")" = "$body" ] || { echo "mock answers another body" >&2; exit 1; }
[ "$(curl -s --noproxy '*' "$node_url/items/7")" = "$body" ] || { echo "node answers another body" >&2; exit 1; }

# "<req/s> <p99 in ms>" of one wrk run.
load() {
  wrk -t2 -c"$connections" -d"${duration}s" --latency "$1/items/7" | awk '
    /Requests\/sec/ {rps=$2}
    /^ +99%/ {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v=v/1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v=v*1000}; p99=v}
    /Non-2xx/ {print "non-2xx answers: " $0 > "/dev/stderr"}
    END {printf "%s %s\n", rps, p99}'
}
peak() { awk '/VmHWM/ {printf "%.1f", $2/1024}' "/proc/$1/status"; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); wrk -t2 -c$connections -d${duration}s, $rounds rounds"
: > "$work/mock.runs"
: > "$work/node.runs"
for round in $(seq "$rounds"); do
  read -r rps p99 < <(load "$mock_url"); echo "$rps $p99" >> "$work/mock.runs"
  echo "round $round  corvane mock: $rps req/s, p99 $p99 ms"
  read -r rps p99 < <(load "$node_url"); echo "$rps $p99" >> "$work/node.runs"
  echo "round $round  node http:    $rps req/s, p99 $p99 ms"
done
mock_rps=$(cut -d' ' -f1 "$work/mock.runs" | median)
node_rps=$(cut -d' ' -f1 "$work/node.runs" | median)
mock_p99=$(cut -d' ' -f2 "$work/mock.runs" | median)
node_p99=$(cut -d' ' -f2 "$work/node.runs" | median)
echo "median  corvane mock: $mock_rps req/s, p99 $mock_p99 ms, peak RSS $(peak "$mock_pid") MiB"
echo "median  node http:    $node_rps req/s, p99 $node_p99 ms, peak RSS $(peak "$node_pid") MiB"
python3 -c "import sys; print('req/s ratio corvane/node: %.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$mock_rps" "$node_rps"
