#!/usr/bin/env bash
# Installs what is needed, builds Corvane and starts it.
#
# Without arguments: starts the example bookstore API on loopback and, when a
# display is available, the desktop window with the example workspace open
# (until the window is closed); otherwise, or with CORVANE_START_WEB=1, the
# Corvane web service (`corvane serve`) on 127.0.0.1 with the example
# workspace open, printing where to open it and where its token is, until
# Ctrl+C. With arguments they go to `corvane` as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [ $# -gt 0 ]; then
  exec build/corvane "$@"
fi

python3 examples/bookstore_server.py > build/example-api.log 2>&1 &
api=$!

# With a display: the desktop window, started on demand by `rpc`, opens the
# example workspace; this script stays until the window is closed.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${CORVANE_START_WEB:-}" ]; then
  trap 'kill "$api" 2>/dev/null || true' EXIT
  # The example gets a private data folder of its own, so the user's own
  # workspace and history are never touched. Its untouched first document is
  # the only thing ever discarded for it.
  export CORVANE_USER_DATA="${CORVANE_USER_DATA:-$PWD/build/example-desktop}"
  mkdir -p -m 700 "$CORVANE_USER_DATA"
  fresh=$(build/corvane rpc --method get_state | python3 -c 'import json, sys; s = json.load(sys.stdin); print("true" if s["directory"] == "" and s["revision"] == 0 else "false")')
  params=$(python3 -c 'import json, sys; print(json.dumps({"directory": sys.argv[1], "discardChanges": sys.argv[2] == "true"}))' "$PWD/examples/bookstore" "$fresh")
  if build/corvane rpc --method open_workspace --params "$params" > /dev/null; then
    echo "Corvane 창에서 예제 작업공간 bookstore를 열었습니다. 예제 API: http://127.0.0.1:8787"
  else
    echo "Corvane 창을 열었습니다 (예제 작업공간은 창에서 직접 여세요: examples/bookstore)."
  fi
  while build/corvane rpc --method state_revision --no-start > /dev/null 2>&1; do sleep 2; done
  exit 0
fi
serve=
cleanup() {
  [ -n "$serve" ] && kill -INT "$serve" 2>/dev/null && wait "$serve" 2>/dev/null
  kill "$api" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 0' INT TERM

coproc SERVE { exec build/corvane serve --root examples --workspace bookstore --port "${CORVANE_PORT:-5311}"; }
serve=$SERVE_PID
if ! read -r line <&"${SERVE[0]}"; then
  wait "$serve" || true
  exit 1
fi
python3 - "$line" <<'PY'
import json, sys
s = json.loads(sys.argv[1])
print(f"""
Corvane 웹 서비스가 실행 중입니다 (버전 {s['version']}).
  열기:      {s['url']}
  토큰 파일: {s['tokenFile']}   (화면이 토큰을 물으면 이 파일의 내용을 넣으세요)
  작업 폴더: {s['root']}  (예제 작업공간 bookstore가 열려 있습니다)
  예제 API:  http://127.0.0.1:8787 (로컬), http://127.0.0.1:8788 (스테이징)
명령줄 예: build/corvane run --workspace examples/bookstore --environment 로컬
끝내려면 Ctrl+C.""")
PY
wait "$serve"
