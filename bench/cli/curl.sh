#!/usr/bin/env bash
# A whole `corvane run` beside curl: COUNT (default 500) plain GETs of the
# same loopback URLs, once as a Corvane workspace run from the command line
# (process start, loading the folder, the core, the job, the results printed)
# and once as one `curl --config` process fetching the same URLs over one
# connection. Prints hyperfine's medians and the ratio (goal: within 2x).
#
# Run by hand: bench/cli/curl.sh   (BUILD_DIR picks the build folder,
# default build-bench configured Release; RUNS the rounds, default 10).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cd "$root"
count="${COUNT:-500}"
runs="${RUNS:-10}"
build="${BUILD_DIR:-build-bench}"
command -v hyperfine >/dev/null && command -v curl >/dev/null && command -v node >/dev/null || {
  echo "needs hyperfine, curl and node (scripts/install-deps.sh, apt-get install hyperfine curl nodejs)" >&2
  exit 1
}
if [ "$build" = build-bench ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j 2 --target corvane corvane_module corvane_cli_bench_workspace >/dev/null
corvane="$root/$build/corvane"

. "$here/start_server.sh"

"$build/bench/cli/corvane_cli_bench_workspace" "$work/workspace" "$base" "$count" gets
for i in $(seq 0 $((count - 1))); do
  printf 'url = "%s/items/%d"\noutput = "/dev/null"\n' "$base" "$i"
done > "$work/curl.config"

# One check run of each: every request answered, nothing failed.
"$corvane" run --workspace "$work/workspace" --data-dir "$work/data" > "$work/run.json"
python3 - "$work/run.json" "$count" <<'PY'
import json, sys
view = json.load(open(sys.argv[1]))
assert view["status"] == "done" and view["completed"] == int(sys.argv[2]) and view["failed"] == 0, view["status"]
PY
curl -s --fail --config "$work/curl.config"

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); $(curl --version | head -1 | cut -d' ' -f1-2)"
hyperfine --shell=none --warmup 2 --runs "$runs" --export-json "$work/times.json" \
  -n "corvane run ($count GETs)" "$corvane run --workspace $work/workspace --data-dir $work/data" \
  -n "curl --config ($count GETs)" "curl -s --fail --config $work/curl.config" >/dev/null
python3 - "$work/times.json" <<'PY'
import json, statistics, sys
results = json.load(open(sys.argv[1]))["results"]
medians = {r["command"]: statistics.median(r["times"]) * 1000 for r in results}
for name, ms in medians.items():
    print(f"{name}: median {ms:.1f} ms")
corvane, curl = list(medians.values())
print(f"corvane / curl: {corvane / curl:.2f} (goal < 2)")
PY
