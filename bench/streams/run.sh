#!/usr/bin/env bash
# Streams side by side, in one run: Corvane's streaming runner recording every
# event as a job does, and a Node client that only counts (npm `eventsource`
# for SSE, `ws` for WebSocket), both against the same loopback server
# (tests/streams/server.js). Each side makes RUNS connections in a row of
# PER_RUN messages (Corvane's message limit per run is 1000), REPEAT times;
# the medians are printed with the ratio.
#
#   bench/streams/run.sh [build folder]      (default: build)
#
# KINDS picks the protocols (default "sse ws"). The load average is printed
# before and after: the machine may be shared, and both sides feel it alike.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
RUNS="${RUNS:-100}"
PER_RUN="${PER_RUN:-1000}"
REPEAT="${REPEAT:-5}"
KINDS="${KINDS:-sse ws}"

bench="$build/bench/streams/corvane_stream_bench"
[[ -x "$bench" ]] || cmake --build "$build" --target corvane_stream_bench >/dev/null
for folder in "$root/tests/streams" "$here"; do
  [[ -d "$folder/node_modules" ]] || (cd "$folder" && npm ci --ignore-scripts --no-audit --no-fund >/dev/null)
done

# The server ends when its input closes.
exec 3> >(node "$root/tests/streams/server.js" > "$build/stream-bench-port.txt")
for _ in $(seq 50); do [[ -s "$build/stream-bench-port.txt" ]] && break; sleep 0.1; done
port="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$build/stream-bench-port.txt")"

measure() {  # kind -> prints "corvane_ms node_ms corvane_rss node_rss" medians
  python3 - "$1" "$port" "$RUNS" "$PER_RUN" "$REPEAT" "$bench" "$here/client.js" <<'PY'
import json, statistics, subprocess, sys
kind, port, runs, per_run, repeat, bench, client = sys.argv[1:]
c, n = [], []
for _ in range(int(repeat)):
    c.append(json.loads(subprocess.check_output([bench, kind, port, runs, per_run])))
    n.append(json.loads(subprocess.check_output(["node", client, kind, port, runs, per_run])))
for side in (c, n):
    assert all(r["messages"] == int(runs) * int(per_run) for r in side), side
med = lambda rows, key: statistics.median(r[key] for r in rows)
cm, nm = med(c, "ms"), med(n, "ms")
total = int(runs) * int(per_run)
print(f"{kind}: {total} messages in {runs} runs, median of {repeat}")
print(f"  corvane  {cm:9.1f} ms  {total / cm * 1000:10.0f} msg/s  peak RSS {med(c, 'rssMb'):6.1f} MB")
print(f"  node     {nm:9.1f} ms  {total / nm * 1000:10.0f} msg/s  peak RSS {med(n, 'rssMb'):6.1f} MB")
print(f"  throughput ratio corvane/node: {nm / cm:.2f}")
PY
}
echo "load before: $(uptime)"
for kind in $KINDS; do measure "$kind"; done
echo "load after:  $(uptime)"
exec 3>&-
