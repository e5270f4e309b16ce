#!/usr/bin/env python3
"""Script benchmarks, side by side in one run; prints the figures.

usage: compare.py <corvane> <bare-engine> <work-folder> <requests> <runs>

1. One script step: `corvane --script-worker` (spawn, confinement, chai and the
   prelude, the script, the result document) against the bare engine running
   the same script with nothing around it. Median wall time of <runs> x 20.
2. A collection of <requests> requests, each with a pre-request script and a
   test script holding two pm.test checks, against a loopback server:
   `corvane run` against newman (bench/scripts/node_modules), taking turns.
   Every run is checked (exit 0, every check passed). Median wall time and
   peak resident memory (of the tool's own process) from /usr/bin/time.
"""
import http.server
import json
import os
import statistics
import subprocess
import sys
import threading
import time

corvane, bare, work, count, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
here = os.path.dirname(os.path.abspath(__file__))
newman = os.path.join(here, "node_modules", ".bin", "newman")
os.makedirs(work, exist_ok=True)

SCRIPT = "let s = 0; for (let i = 0; i < 1000; i++) s += i; if (s !== 499500) throw new Error('sum');"
PRE = "pm.request.headers.add({key: 'X-Step', value: pm.variables.replaceIn('{{step}}')}); pm.variables.set('seen', 'yes');"
TESTS = ("pm.test('status is 200', () => pm.response.to.have.status(200)); "
         "pm.test('body is ok', () => pm.expect(pm.response.json().ok).to.equal(true));")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        body = json.dumps({"ok": True, "path": self.path}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def timed(argv, stdin=None):
    start = time.perf_counter()
    done = subprocess.run(argv, input=stdin, capture_output=True)
    return time.perf_counter() - start, done


def step_benchmark():
    script_path = os.path.join(work, "step.js")
    with open(script_path, "w") as f:
        f.write(SCRIPT)
    document = json.dumps({"version": 1, "code": SCRIPT, "context": {"phase": "pre"}, "secrets": {},
                           "timeoutMS": 0}).encode()
    worker, engine = [], []
    for _ in range(runs * 20):
        took, done = timed([corvane, "--script-worker"], document)
        assert done.returncode == 0 and b'"error"' not in done.stdout, done.stdout
        worker.append(took)
        took, done = timed([bare, script_path])
        assert done.returncode == 0, done.stdout
        engine.append(took)
    w, e = statistics.median(worker) * 1000, statistics.median(engine) * 1000
    print(f"one script step: corvane --script-worker {w:.1f} ms, bare engine {e:.1f} ms, ratio {w / e:.2f}x")


def yaml_text(text):
    return "'" + text.replace("'", "''") + "'"


def write_collection(base):
    folder = os.path.join(work, "workspace")
    os.makedirs(os.path.join(folder, "requests"), exist_ok=True)
    with open(os.path.join(folder, "api-workspace.yaml"), "w") as f:
        f.write("globals:\n    - key: step\n      value: bench\nid: bench-scripts\nname: bench\nschema: 1\n"
                "scriptsEnabled: true\n")
    items = []
    for i in range(1, count + 1):
        name = f"req-{i:04}"
        url = f"{base}/item/{i}"
        with open(os.path.join(folder, "requests", name + ".yaml"), "w") as f:
            f.write(f"auth:\n    type: none\nbody:\n    mode: none\n    text: \"\"\ndescription: \"\"\nexamples: []\nextract: []\n"
                    f"folderId: null\nheaders: []\nid: {name}\nmethod: GET\nname: {name}\norder: {i}\n"
                    f"protocol: http\nquery: []\n"
                    f"scripts:\n    preRequest: {yaml_text(PRE)}\n    tests: {yaml_text(TESTS)}\n"
                    f"settings:\n    followRedirects: true\n    timeout: 30000\ntests: []\nurl: {url}\n"
                    f"variables: []\n")
        items.append({"name": name, "request": {"method": "GET", "url": url}, "event": [
            {"listen": "prerequest", "script": {"type": "text/javascript", "exec": [PRE]}},
            {"listen": "test", "script": {"type": "text/javascript", "exec": [TESTS]}}]})
    collection = {"info": {"name": "bench", "schema":
                           "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
                  "item": items, "variable": [{"key": "step", "value": "bench"}]}
    with open(os.path.join(work, "postman.json"), "w") as f:
        json.dump(collection, f)
    return folder


def measure(argv, env):
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, capture_output=True, env=env)
    took = time.perf_counter() - start
    peak_kib = int(done.stderr.decode().strip().splitlines()[-1])
    return took, peak_kib, done


def collection_benchmark():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    folder = write_collection(base)
    env = dict(os.environ, CORVANE_USER_DATA=os.path.join(work, "user"))
    for name in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(name, None)
    ours, theirs = [], []
    for _ in range(runs):
        took, peak, done = measure([corvane, "run", "--workspace", folder], env)
        view = json.loads(done.stdout)
        assert done.returncode == 0 and view["completed"] == count, done.stdout[-500:]
        assert all(len(r["tests"]) == 2 and all(t["passed"] for t in r["tests"]) for r in view["results"])
        ours.append((took, peak))
        took, peak, done = measure([newman, "run", os.path.join(work, "postman.json"), "--reporters", "json",
                                    "--reporter-json-export", os.path.join(work, "newman.json")], env)
        assert done.returncode == 0, done.stdout[-500:]
        with open(os.path.join(work, "newman.json")) as f:
            stats = json.load(f)["run"]["stats"]
        assert stats["assertions"]["total"] == 2 * count and stats["assertions"]["failed"] == 0
        theirs.append((took, peak))
    server.shutdown()
    ow, op = statistics.median(t for t, _ in ours), statistics.median(p for _, p in ours)
    tw, tp = statistics.median(t for t, _ in theirs), statistics.median(p for _, p in theirs)
    print(f"{count} scripted requests: corvane run {ow:.2f} s, {op / 1024:.0f} MiB peak; "
          f"newman {tw:.2f} s, {tp / 1024:.0f} MiB peak; corvane {tw / ow:.2f}x faster, "
          f"{op / tp:.2f} of newman's memory")


step_benchmark()
if os.path.exists(newman):
    collection_benchmark()
else:
    print(f"newman is missing at {newman}: run 'npm ci --ignore-scripts' in {here}")
