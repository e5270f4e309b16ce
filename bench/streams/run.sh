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
# KINDS picks the protocols (default "sse ws ws-burst"). "ws-burst" is the
# WebSocket flood from burst_server.js, which writes a run's frames in one
# piece: tests/streams/server.js sends frame by frame, and on a small machine
# its sending is what both clients wait for (its processor time is printed
# for each kind), so only the burst server shows the clients' own speed.
# Processor time of each side over its runs is printed beside the wall time.
# The load average is printed before and after: the machine may be shared,
# and both sides feel it alike.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
RUNS="${RUNS:-100}"
PER_RUN="${PER_RUN:-1000}"
REPEAT="${REPEAT:-5}"
KINDS="${KINDS:-sse ws ws-burst}"

bench="$build/bench/streams/corvane_stream_bench"
[[ -x "$bench" ]] || cmake --build "$build" --target corvane_stream_bench >/dev/null
for folder in "$root/tests/streams" "$here"; do
  [[ -d "$folder/node_modules" ]] || (cd "$folder" && npm ci --ignore-scripts --no-audit --no-fund >/dev/null)
done

# The servers end when their input closes.
rm -f "$build/stream-bench-port.txt" "$build/stream-bench-burst-port.txt"
exec 3> >(node "$root/tests/streams/server.js" > "$build/stream-bench-port.txt")
exec 4> >(cd "$here" && node burst_server.js > "$build/stream-bench-burst-port.txt")
port_of() {
  for _ in $(seq 50); do [[ -s "$1" ]] && break; sleep 0.1; done
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$1"
}
port="$(port_of "$build/stream-bench-port.txt")"
burst_port="$(port_of "$build/stream-bench-burst-port.txt")"

measure() {  # kind -> prints the medians of both sides and their ratio
  local kind="$1" p="$port"
  if [[ "$kind" == ws-burst ]]; then kind=ws p="$burst_port"; fi
  python3 - "$1" "$kind" "$p" "$RUNS" "$PER_RUN" "$REPEAT" "$bench" "$here/client.js" <<'PY'
import json, os, statistics, subprocess, sys
label, kind, port, runs, per_run, repeat, bench, client = sys.argv[1:]

def server_cpu_ms():  # processor time of the process listening on `port`
    out = subprocess.run(["ss", "-Hltnp", f"sport = :{port}"], capture_output=True, text=True).stdout
    pid = out.split("pid=")[1].split(",")[0] if "pid=" in out else None
    if not pid:
        return 0.0
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")

def side(cmd):
    before = server_cpu_ms()
    row = json.loads(subprocess.check_output(cmd))
    row["serverCpuMs"] = server_cpu_ms() - before
    return row

c, n = [], []
for _ in range(int(repeat)):
    c.append(side([bench, kind, port, runs, per_run]))
    n.append(side(["node", client, kind, port, runs, per_run]))
for rows in (c, n):
    assert all(r["messages"] == int(runs) * int(per_run) for r in rows), rows
med = lambda rows, key: statistics.median(r[key] for r in rows)
cm, nm = med(c, "ms"), med(n, "ms")
total = int(runs) * int(per_run)
print(f"{label}: {total} messages in {runs} runs, median of {repeat}")
for name, rows, m in (("corvane", c, cm), ("node", n, nm)):
    print(f"  {name:8} {m:9.1f} ms  {total / m * 1000:10.0f} msg/s  cpu {med(rows, 'cpuMs'):7.1f} ms"
          f"  server cpu {med(rows, 'serverCpuMs'):7.1f} ms  peak RSS {med(rows, 'rssMb'):6.1f} MB")
print(f"  throughput ratio corvane/node: {nm / cm:.2f}   processor time ratio node/corvane: "
      f"{med(n, 'cpuMs') / med(c, 'cpuMs'):.2f}")
PY
}
echo "load before: $(uptime)"
for kind in $KINDS; do measure "$kind"; done
echo "load after:  $(uptime)"
exec 3>&- 4>&-
