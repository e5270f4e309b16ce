#!/usr/bin/env bash
# The run command against the runners teams use in CI today. One collection
# of COUNT requests (default 1000: GET and POST with JSON bodies alternating,
# a status check and a JSON-path check each, the returned id extracted and
# sent by the next request) is written in three equivalent forms and run
# against the same loopback server:
#   corvane run --workspace <folder>      (a Corvane workspace folder)
#   newman run <collection.json>          (npm newman, a Postman v2.1 collection)
#   bru run --env bench                   (npm @usebruno/cli, a Bruno collection folder)
# RUNS rounds (default 5) after one warm-up; prints each tool's median wall
# time, CPU time and peak memory, and Corvane's ratios against both peers.
# Then the start-up figure: the median of 20 runs of `corvane --version`, and
# a check that the executable links none of the libraries that only commands
# need (libcurl, libsecret, gio, ssl, boost) and that no GUI library is linked
# by the executable or by the application module the commands load.
#
# Run by hand, never in CI: bench/cli/run.sh
# BUILD_DIR picks the build folder (default build-bench, configured Release).
# The peers come from the pinned package-lock.json beside this script,
# installed into bench/cli/node_modules without running install scripts.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cd "$root"
runs="${RUNS:-5}"
count="${COUNT:-1000}"
build="${BUILD_DIR:-build-bench}"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
apt_install() {
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "$@" >/dev/null
}
scripts/install-deps.sh
[ -x /usr/bin/time ] || apt_install time
command -v hyperfine >/dev/null || apt_install hyperfine
command -v node >/dev/null && command -v npm >/dev/null || apt_install nodejs npm

echo "building Corvane (Release) in $build" >&2
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target corvane corvane_module corvane_cli_bench_workspace >/dev/null
corvane="$root/$build/corvane"

# The peers: reinstalled only when the lock file changed since the last install.
stamp="$here/node_modules/.corvane-bench-lock"
if ! cmp -s "$here/package-lock.json" "$stamp" 2>/dev/null; then
  echo "installing newman and @usebruno/cli from package-lock.json" >&2
  (cd "$here" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
  cp "$here/package-lock.json" "$stamp"
fi

. "$here/start_server.sh"

"$build/bench/cli/corvane_cli_bench_workspace" "$work/workspace" "$base" "$count"
node "$here/make_peers.js" "$work" "$base" "$count"

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) before the runs;" \
  "corvane $("$corvane" --version | sed -n 's/.*"version":"\([^"]*\)".*/\1/p'), newman $(node "$here/node_modules/.bin/newman" --version)," \
  "bru $(node "$here/node_modules/.bin/bru" --version), node $(node --version)"
python3 "$here/compare.py" "$corvane" "$work" "$base" "$count" "$runs"

# Start-up: process time of `corvane --version`, and what the executable links.
hyperfine --shell=none --warmup 3 --runs 20 --export-json "$work/startup.json" "$corvane --version" \
  >/dev/null 2>"$work/hyperfine.err" || { cat "$work/hyperfine.err" >&2; exit 1; }
python3 - "$work/startup.json" <<'PY'
import json, statistics, sys
result = json.load(open(sys.argv[1]))["results"][0]
times = result["times"]
print(f"start-up: corvane --version, {len(times)} runs: median {statistics.median(times) * 1000:.2f} ms wall, "
      f"mean CPU {(result['user'] + result['system']) * 1000:.2f} ms (user + system)")
PY
linked="$(ldd "$corvane" | awk '{print $1}')"
module_linked="$(ldd "$root/$build/libcorvane-app.so" | awk '{print $1}')"
echo "start-up: corvane links $(echo "$linked" | grep -c .) shared libraries: $(echo "$linked" | tr '\n' ' ')"
if echo "$linked" | grep -Ei 'curl|secret|gio|ssl|boost'; then
  echo "start-up: FAILED, the executable links a library only commands need (above)"
  exit 1
fi
if echo "$linked $module_linked" | tr ' ' '\n' | grep -Ei 'gtk|gdk|webkit|libX|wayland|cairo|pango'; then
  echo "start-up: FAILED, a GUI library is linked on the headless path (above)"
  exit 1
fi
echo "start-up: no libcurl, libsecret, gio, ssl or boost in the executable; no GUI library in it or in libcorvane-app.so"
