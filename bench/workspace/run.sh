#!/usr/bin/env bash
# Workspace folder benchmark: a 2000-request workspace folder, Corvane's whole
# Load (read, parse, validate, digests) and a one-request save, side by side
# with PyYAML's C loader parsing the same files (yaml.load with
# Loader=yaml.CLoader, reading included). Medians of RUNS runs (default 9),
# each side timed inside its own process, start-up excluded.
# BUILD_DIR picks the build folder (default build-bench, configured Release).
set -euo pipefail
cd "$(dirname "$0")/../.."
runs="${RUNS:-9}"
build="${BUILD_DIR:-build-bench}"
scripts/install-deps.sh
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target corvane_workspace_bench >/dev/null

scratch="$(mktemp -d /tmp/corvane-ws-bench-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
"$build/bench/workspace/corvane_workspace_bench" "$scratch/ws" "$runs" > "$scratch/corvane.txt"

python3 - "$scratch/ws" "$runs" "$scratch/corvane.txt" <<'PY'
import glob, os, statistics, sys, time, yaml
folder, runs, corvane_file = sys.argv[1], int(sys.argv[2]), sys.argv[3]
files = sorted(glob.glob(os.path.join(folder, "*", "*.yaml"))) + [os.path.join(folder, "api-workspace.yaml")]
times = []
for _ in range(runs):
    start = time.perf_counter()
    for path in files:
        with open(path, "rb") as f:
            yaml.load(f, Loader=yaml.CLoader)
    times.append((time.perf_counter() - start) * 1000)
ours = dict(line.split() for line in open(corvane_file))
load = float(ours["corvane_load_ms"])
pyyaml = statistics.median(times)
print(f"workspace: {ours['requests']} requests, {len(files)} YAML files, median of {runs} runs")
print(f"  Corvane Load (read, parse, validate, digests)  {load:9.1f} ms")
print(f"  PyYAML CLoader, parse only                     {pyyaml:9.1f} ms")
print(f"  ratio PyYAML / Corvane                         {pyyaml / load:9.2f}x")
print(f"  Corvane one-request save                       {float(ours['corvane_save_one_ms']):9.1f} ms"
      f"  (files written: {ours['files_written_by_one_request_save']})")
PY
