#!/usr/bin/env bash
# 1000 sequential GETs of a small JSON body from a loopback server: Corvane's
# Execute (one check and one extraction each) against curl fetching the same
# 1000 URLs in one process (curl --config). Prints the medians of several runs
# and the ratio; then the cost of scrubbing a result at the private set's
# bounds (corvane_bench_privacy). Run by hand: bench/http/run.sh [build-dir] [runs]
# Needs curl (installed from Debian when missing) and python3.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-bench}"
runs="${2:-10}"
count=1000

command -v curl >/dev/null || {
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends curl
}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target corvane_bench_http corvane_bench_privacy >/dev/null

work="$(mktemp -d)"
exec 3> >(python3 "$root/bench/http/server.py" > "$work/port")
trap 'exec 3>&-; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port="$(cat "$work/port")"
base="http://127.0.0.1:$port/item"

for i in $(seq 0 $((count - 1))); do
  printf 'url = "%s?i=%d"\noutput = "/dev/null"\n' "$base" "$i"
done > "$work/curl.cfg"

# The two commands alternate run by run, so a change in the machine's load
# touches both alike; the medians are compared.
python3 - "$runs" "$count" "$build/bench/http/corvane_bench_http" "$base" "$work/curl.cfg" <<'PY'
import statistics, subprocess, sys, time
runs, count, bench, base, config = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
commands = {
    "corvane": [bench, base, str(count)],
    "curl": ["curl", "--silent", "--fail", "--config", config],
}
times = {name: [] for name in commands}
for i in range(runs + 2):
    for name, argv in commands.items():
        start = time.perf_counter()
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
        if i >= 2:  # two warm-up rounds
            times[name].append(time.perf_counter() - start)
ours, theirs = statistics.median(times["corvane"]), statistics.median(times["curl"])
print(f"{count} sequential GETs of a small JSON body on loopback, median of {runs} alternating runs")
print(f"  corvane Execute (check + extraction): {ours * 1000:8.1f} ms  ({ours / count * 1e6:6.1f} us/request)")
print(f"  curl --config, one process:          {theirs * 1000:8.1f} ms  ({theirs / count * 1e6:6.1f} us/request)")
print(f"  ratio corvane / curl: {ours / theirs:.2f} (goal: under 1.5)")
PY

# The scrubbing every result goes through, at the private set's bounds.
"$build/bench/http/corvane_bench_privacy"
