#!/usr/bin/env bash
# Load on the web service: wrk against POST /rpc (state_revision) and GET /
# for DURATION seconds (default 30) with 64 connections each, twice, on
# loopback. Prints requests per second, latency percentiles, errors, and the
# service's memory (VmRSS now, VmHWM peak) before, between and after, so
# growth across rounds shows. Run by hand: bench/serve/run.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cd "$root"
duration="${DURATION:-30}"
build="${BUILD_DIR:-build-bench}"

if ! command -v wrk >/dev/null; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends wrk
fi
scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target corvane corvane_module >/dev/null

work=$(mktemp -d)
trap 'kill -INT $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/root"
export CORVANE_SERVER_TOKEN=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
"$build/corvane" serve --root "$work/root" --data-dir "$work/data" --port 0 > "$work/start.json" &
pid=$!
for _ in $(seq 100); do [ -s "$work/start.json" ] && break; sleep 0.05; done
url=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['url'])" "$work/start.json")

memory() { awk '/VmRSS|VmHWM/ {printf "%s %.1f MiB  ", $1, $2/1024}' "/proc/$pid/status"; echo; }
load() {
  echo "== $1"
  shift
  wrk -t2 -c64 -d"${duration}s" --latency "$@" | grep -E 'Requests/sec|Latency |50%|99%|Non-2xx|Socket errors|requests in'
}

echo "service: $url (pid $pid), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo -n "memory at start:      "; memory
for round in 1 2; do
  load "round $round: POST /rpc state_revision" -s "$here/rpc.lua" "$url/rpc"
  load "round $round: GET /" "$url/"
  sleep 2
  echo -n "memory after round $round: "; memory
done
