# Sourced by the CLI benchmarks: makes a scratch folder `work`, starts the
# loopback API (server.js) and sets `base` to its address. Both are undone when
# the script exits. Expects `here` to be this folder.
work="$(mktemp -d /tmp/corvane-cli-bench-XXXXXX)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
node "$here/server.js" > "$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port="$(awk '/^port /{print $2}' "$work/port")"
[ -n "$port" ] || { echo "the loopback server did not start" >&2; exit 1; }
base="http://127.0.0.1:$port"
