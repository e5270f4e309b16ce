#!/usr/bin/env python3
"""Script benchmarks, side by side in one run; prints the figures.

usage: compare.py <corvane> <bare-engine> <work-folder> <requests> <runs> [step-driver]

1. One script step: `corvane --script-worker` (spawn, confinement, chai and the
   prelude, the script, the result document) against the bare engine running
   the same script with nothing around it, both started from Python. Median
   wall time of <runs> x 20. With the step driver (corvane_script_step_bench)
   also the step as the application core runs it: a worker spawned on demand,
   a worker forked by the zygote, and the bare engine started by the same
   spawning code, taking turns; median wall time and CPU time per step.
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
driver = sys.argv[6] if len(sys.argv) > 6 else ""
here = os.path.dirname(os.path.abspath(__file__))
newman = os.path.join(here, "node_modules", ".bin", "newman")
os.makedirs(work, exist_ok=True)

SCRIPT = "let s = 0; for (let i = 0; i < 1000; i++) s += i; if (s !== 499500) throw new Error('sum');"
PRE = "pm.request.headers.add({key: 'X-Step', value: pm.variables.replaceIn('{{step}}')}); pm.variables.set('seen', 'yes');"
TESTS = ("pm.test('status is 200', () => pm.response.to.have.status(200)); "
         "pm.test('body is ok', () => pm.expect(pm.response.json().ok).to.equal(true));")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The head and the body leave in two writes; with Nagle's algorithm the
    # body waits for the client's delayed acknowledgement (about 40 ms on
    # every kept-alive request), which would swamp what is being measured.
    disable_nagle_algorithm = True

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
    if not driver or not os.path.exists(driver):
        print("one script step in the core: no step driver (build corvane_script_step_bench)")
        return
    done = subprocess.run([driver, corvane, bare, script_path, str(runs * 20)], capture_output=True, check=True)
    ways = json.loads(done.stdout)
    floor = ways["bareEngine"]
    for name, label in (("spawned", "worker spawned"), ("forked", "worker forked by the zygote")):
        way = ways[name]
        print(f"one script step in the core, {label}: {way['wallMs']:.2f} ms wall, {way['cpuMs']:.2f} ms CPU; "
              f"bare engine {floor['wallMs']:.2f} ms wall, {floor['cpuMs']:.2f} ms CPU; "
              f"ratio {way['wallMs'] / floor['wallMs']:.2f}x wall, {way['cpuMs'] / floor['cpuMs']:.2f}x CPU")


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


def descendants(root):
    """The pids below `root`, from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                text = f.read()
        except OSError:
            continue
        parents.setdefault(int(text[text.rindex(")") + 2:].split()[1]), []).append(int(entry))
    found, todo = [], [root]
    while todo:
        for child in parents.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def resident_kib(pid):
    try:
        with open(f"/proc/{pid}/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024
    except (OSError, IndexError, ValueError):
        return 0


def measure(argv, env):
    """Wall time, the tool's own peak resident memory (/usr/bin/time) and the
    peak of the resident memory of its whole process tree summed (sampled
    every 50 ms: helper processes such as the script zygote and its children
    count too; pages they share are counted once per process)."""
    start = time.perf_counter()
    process = subprocess.Popen(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env)
    tree_peak = [0]
    stop = threading.Event()

    def sample():
        while not stop.wait(0.05):
            tree_peak[0] = max(tree_peak[0], sum(resident_kib(p) for p in descendants(process.pid)))

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    out, err = process.communicate()
    took = time.perf_counter() - start
    stop.set()
    sampler.join()
    peak_kib = int(err.decode().strip().splitlines()[-1])
    done = subprocess.CompletedProcess(argv, process.returncode, out, err)
    return took, peak_kib, tree_peak[0], done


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
        took, peak, tree, done = measure([corvane, "run", "--workspace", folder], env)
        view = json.loads(done.stdout)
        assert done.returncode == 0 and view["completed"] == count, done.stdout[-500:]
        assert all(len(r["tests"]) == 2 and all(t["passed"] for t in r["tests"]) for r in view["results"])
        ours.append((took, peak, tree))
        took, peak, tree, done = measure([newman, "run", os.path.join(work, "postman.json"), "--reporters", "json",
                                          "--reporter-json-export", os.path.join(work, "newman.json")], env)
        assert done.returncode == 0, done.stdout[-500:]
        with open(os.path.join(work, "newman.json")) as f:
            stats = json.load(f)["run"]["stats"]
        assert stats["assertions"]["total"] == 2 * count and stats["assertions"]["failed"] == 0
        theirs.append((took, peak, tree))
    server.shutdown()
    ow, op, ot = (statistics.median(m[i] for m in ours) for i in range(3))
    tw, tp, tt = (statistics.median(m[i] for m in theirs) for i in range(3))
    print(f"{count} scripted requests: corvane run {ow:.2f} s, {op / 1024:.0f} MiB peak "
          f"({ot / 1024:.0f} MiB with its helper processes); "
          f"newman {tw:.2f} s, {tp / 1024:.0f} MiB peak ({tt / 1024:.0f} MiB); corvane {tw / ow:.2f}x faster, "
          f"{op / tp:.2f} of newman's memory ({ot / tt:.2f} counting every process)")


step_benchmark()
if os.path.exists(newman):
    collection_benchmark()
else:
    print(f"newman is missing at {newman}: run 'npm ci --ignore-scripts' in {here}")
