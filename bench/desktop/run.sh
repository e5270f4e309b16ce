#!/usr/bin/env bash
# Desktop window benchmark, on a virtual screen of its own:
#  1. launch to first paint of the shell: the page's first-contentful-paint
#     time against the moment the program was started, with the steps in
#     between (launch.py), beside a bare window launched in the same run
#     (medians of runs);
#  2. memory at rest: PSS of the whole process tree (the program and its
#     WebKit processes) with a 1000-request workspace open, beside a bare
#     WebKitGTK window (bare_window.c) measured in the same run, with WebKit's
#     default settings and with software painting (what the Corvane window
#     uses on a machine without a GPU render node);
#  3. the light modes load no GUI library: --version, --script-worker, run.
# Usage: bench/desktop/run.sh [build folder] [runs]   (default build, 5)
# SKIP_LAUNCH=1 skips the launch runs.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../../build}" && pwd)"
runs="${2:-5}"
skip_launch="${SKIP_LAUNCH:-}"
corvane="$build/corvane"
work="$(mktemp -d /tmp/corvane-desktop-bench.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
unset WAYLAND_DISPLAY
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 3>"$work/display" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"

echo "load before: $(uptime)"
gcc -O2 -o "$work/bare_window" "$here/bare_window.c" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)

# The PSS (KiB) of a process and all its descendants.
tree_pss() {
  local root="$1" total=0 pid
  local all=("$root")
  local frontier=("$root")
  while [ ${#frontier[@]} -gt 0 ]; do
    local next=()
    for pid in "${frontier[@]}"; do
      for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do next+=("$child"); all+=("$child"); done
    done
    frontier=("${next[@]}")
  done
  for pid in "${all[@]}"; do
    local kb
    kb=$(awk '/^Pss:/ {print $2}' /proc/"$pid"/smaps_rollup 2>/dev/null || echo 0)
    echo "  $(cat /proc/"$pid"/comm 2>/dev/null) $((${kb:-0} / 1024)) MiB" >&2
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

rpc() {  # rpc <data dir> <method> <params json>
  "$corvane" rpc --no-start --data-dir "$1" --method "$2" --params "$3"
}

echo "== launch to first paint ($runs runs, each beside a bare window launch)"
# Each run launches Corvane and then the bare window, so that both see the
# same load; launch.py prints the steps of one launch (ms after the start).
: >"$work/launches"
for i in $(seq "$([ -n "$skip_launch" ] && echo 0 || echo "$runs")"); do
  corvane_run=$(python3 "$here/launch.py" corvane "$corvane" "$work/launch-$i")
  bare_run=$(timeout 120 python3 "$here/launch.py" bare "$work/bare_window")
  echo "run $i: corvane $corvane_run"
  echo "run $i: bare    $bare_run"
  printf '%s\t%s\n' "$corvane_run" "$bare_run" >>"$work/launches"
done
if [ -s "$work/launches" ]; then
  python3 - "$work/launches" <<'PY'
import json, statistics, sys
rows = [line.rstrip('\n').split('\t') for line in open(sys.argv[1])]
app = [json.loads(a) for a, _ in rows]
bare = [json.loads(b) for _, b in rows]
med = lambda runs, key: round(statistics.median(r[key] for r in runs)) if all(key in r for r in runs) else None
print('median steps (ms after the start):')
for key in ('web process', 'core ready', 'navigation', 'page served', 'first paint'):
    a, b = med(app, key), med(bare, key)
    print(f'  {key:12} corvane {a if a is not None else "-":>6}   bare window {b if b is not None else "-":>6}')
a, b = med(app, 'first paint'), med(bare, 'first paint')
print(f'median launch to first paint: {a} ms (goal < 500); bare WebKitGTK window: {b} ms; gap {a - b} ms')
PY
fi

echo "== memory at rest"
data="$work/memory"
CORVANE_TEST_MODE=1 CORVANE_USER_DATA="$data" "$corvane" >"$work/memory.log" 2>&1 &
app=$!
pids+=("$app")
for _ in $(seq 600); do rpc "$data" __kiv_status '{}' >/dev/null 2>&1 && break; sleep 0.05; done
# In batches of 100: one command line cannot carry all 1000.
for part in $(seq 0 9); do
  batch=$(python3 -c '
import json,sys
p=int(sys.argv[1])
commands=[{"type":"add_request","args":{"request":{"name":"요청 %04d"%i,"method":"POST","url":"https://api.example.com/items/%d?q={{query}}"%i,"body":{"mode":"json","text":json.dumps({"id":i,"name":"item %d"%i,"tags":["a","b","c"]})}}}} for i in range(p*100,p*100+100)]
print(json.dumps({"command":{"type":"batch","commands":commands}}))' "$part")
  rpc "$data" dispatch "$batch" >/dev/null
done
mkdir -p "$work/ws"
rpc "$data" save_workspace "{\"directory\":\"$work/ws\"}" >/dev/null
count=$(rpc "$data" get_state '{}' | python3 -c 'import json,sys;print(len(json.load(sys.stdin)["workspace"]["requests"]))')
sleep 8
app_kb=$(tree_pss "$app")
# Each tree is measured alone: PSS splits shared library pages between the
# processes that map them, so a window measured beside another looks smaller.
kill -TERM "$app"; wait "$app" 2>/dev/null || true
bare_pss() {  # bare_pss [software]
  "$work/bare_window" "$@" >/dev/null 2>&1 &
  local bare=$!
  pids+=("$bare")
  sleep 8
  tree_pss "$bare"
  kill "$bare"; wait "$bare" 2>/dev/null || true
}
bare_kb=$(bare_pss)
soft_kb=$(bare_pss software)
echo "requests open: $count"
echo "corvane tree PSS: $((app_kb / 1024)) MiB (goal < 250)"
echo "bare WebKitGTK window tree PSS: $((bare_kb / 1024)) MiB (default settings), $((soft_kb / 1024)) MiB (software painting)"
python3 -c "print('ratio: %.2f to the default bare window, %.2f to the software-painting one (goal <= 1.2)' % ($app_kb / $bare_kb, $app_kb / $soft_kb))"
echo "load after: $(uptime)"

echo "== GUI libraries in the light modes"
gui='libgtk-3|libwebkit2gtk|libjavascriptcoregtk|libgdk-3'
check() {
  local name="$1"; shift
  if LD_DEBUG=files "$@" 2>&1 >/dev/null | grep -Eq "$gui"; then echo "$name: loads GUI libraries"; else echo "$name: no GUI library"; fi
}
check "--version" "$corvane" --version
check "--script-worker" sh -c "echo '{}' | '$corvane' --script-worker"
mkdir -p "$work/run-data"
check "run" "$corvane" run "$work/ws" --data-dir "$work/run-data" --timeout 1s
