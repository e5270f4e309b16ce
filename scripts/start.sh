#!/usr/bin/env bash
# Installs what is needed, builds Corvane and starts it.
#
# Without arguments: starts the example bookstore API on loopback and the
# Corvane web service (`corvane serve`) on 127.0.0.1 with the example
# workspace open, prints where to open it and where its token is, and runs
# until Ctrl+C. With arguments they go to `corvane` as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [ $# -gt 0 ]; then
  exec build/corvane "$@"
fi

python3 examples/bookstore_server.py > build/example-api.log 2>&1 &
api=$!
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
