#!/usr/bin/env bash
# Installs what is needed, builds Corvane and starts it.
#
# With arguments they go to `corvane` as they are. Without arguments, until
# the desktop window exists, this runs the example workspace against the
# example bookstore API on loopback: the most complete thing Corvane does today.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [ $# -gt 0 ]; then
  exec build/corvane "$@"
fi

python3 examples/bookstore_server.py &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  python3 - <<'PY' 2>/dev/null && break
import urllib.request
urllib.request.urlopen("http://127.0.0.1:8787/health", timeout=1)
PY
  sleep 0.1
done

status=0
build/corvane run --workspace examples/bookstore --environment 로컬 > build/example-run.json || status=$?
python3 - build/example-run.json <<'PY'
import json, sys
job = json.load(open(sys.argv[1]))
print(f"\n예제 실행: {job['status']}, {job['completed']}/{job['total']} 요청")
for r in job["results"]:
    checks = r.get("tests") or []
    passed = sum(1 for t in checks if t.get("passed") is True)
    print(f"  {r['method']:6} {r['status']}  {passed}/{len(checks)} 검사 통과  {r['url']}  {r['duration']:.1f} ms")
print(f"\n전체 결과(JSON): {sys.argv[1]}")
PY
echo "다시 실행: build/corvane run --workspace examples/bookstore --environment 로컬 (예제 서버: python3 examples/bookstore_server.py)"
exit $status
