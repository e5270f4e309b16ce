#!/usr/bin/env python3
"""A private value streamed both ways leaves no trace.

usage: privacy_test.py <corvane>

A pre-request script sets a variable with a private name ("api_token"), which
puts its value in the job's private set; `corvane run` then sends it over a
WebSocket, which echoes it, and in the body of a server-sent-event request,
whose answer streams it back as one event. The script assembles the value, so
the workspace document (kept in the recovery file) never holds it whole. Then every file of the
private data folder (run history, recovery state, everything else) and the
command's own output must hold "[REDACTED]" where the value was, and never
the value itself, whole or in part. Servers: tests/streams/server.js on
127.0.0.1 (npm ci in tests/streams first).
"""
import json
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
corvane = sys.argv[1]
if not os.path.isdir(os.path.join(here, "node_modules", "ws")):
    sys.exit(f"missing {here}/node_modules: run 'npm ci --ignore-scripts' in {here}")

PRIVATE = "tok-PLANTED-6c1f0e"


SCRIPT = "pm.environment.set('api_token', ['tok', 'PLANTED', '6c1f0e'].join('-'))"


def request_yaml(rid, order, protocol, method, url, body, max_messages):
    return (f"auth:\n    type: none\nbody:\n    mode: json\n    text: '{body}'\ndescription: \"\"\nexamples: []\n"
            f"extract: []\nfolderId: null\nheaders: []\nid: {rid}\nmethod: {method}\nname: {rid}\norder: {order}\n"
            f"protocol: {protocol}\nquery: []\nscripts:\n    preRequest: \"{SCRIPT}\"\n    tests: \"\"\n"
            f"settings:\n    followRedirects: true\n    timeout: 30000\n"
            f"stream:\n    durationMs: 20000\n    maxMessages: {max_messages}\ntests: []\nurl: {url}\nvariables: []\n")


def main():
    server = subprocess.Popen(["node", os.path.join(here, "server.js")], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        port = json.loads(server.stdout.readline())["port"]
        with tempfile.TemporaryDirectory() as work:
            folder = os.path.join(work, "workspace")
            os.makedirs(os.path.join(folder, "requests"))
            os.makedirs(os.path.join(folder, "environments"))
            with open(os.path.join(folder, "api-workspace.yaml"), "w") as f:
                f.write("globals: []\nid: stream-privacy\nname: streams\nschema: 1\nscriptsEnabled: true\n")
            with open(os.path.join(folder, "environments", "local.yaml"), "w") as f:
                f.write("id: local\nname: local\nvalues: []\n")
            requests = {
                "ws": request_yaml("ws", 1, "websocket", "GET", f"ws://127.0.0.1:{port}/echo",
                                   '{"sent": "{{api_token}}"}', 1),
                "sse": request_yaml("sse", 2, "sse", "POST", f"http://127.0.0.1:{port}/sse/answer",
                                    '{"prompt": "value {{api_token}} done"}', 10),
            }
            for name, text in requests.items():
                with open(os.path.join(folder, "requests", name + ".yaml"), "w") as f:
                    f.write(text)
            data = os.path.join(work, "data")
            env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
            env["CORVANE_USER_DATA"] = data
            done = subprocess.run([corvane, "run", "--workspace", folder, "--environment", "local"],
                                  capture_output=True, text=True, env=env, timeout=120)
            assert done.returncode == 0, (done.stderr, done.stdout[-3000:])
            view = json.loads(done.stdout)
            assert view["completed"] == 2 and view["status"] == "done", done.stdout[-2000:]
            assert all(not r.get("error") for r in view["results"]), done.stdout[-2000:]
            # The value did travel: each stream recorded it, redacted, both ways.
            events = [e.get("data", "") for e in view.get("events", [])]
            assert events.count('{"sent":"[REDACTED]"}') == 2, events
            assert '{"delta":"[REDACTED]"}' in events, events

            pieces = [PRIVATE, PRIVATE[:12], PRIVATE[-12:]]
            leaks = [p for p in pieces if p in done.stdout or p in done.stderr]
            scanned = 0
            for root, _, files in os.walk(data):
                for name in files:
                    path = os.path.join(root, name)
                    with open(path, "rb") as f:
                        content = f.read()
                    scanned += 1
                    leaks += [f"{path}: {p}" for p in pieces if p.encode() in content]
            assert scanned > 0, "the run left no private files to scan"
            assert not leaks, leaks
            print(f"ok: 2 streams, {len(events)} events, {scanned} private files scanned, no trace")
    finally:
        server.stdin.close()
        server.wait(timeout=10)


main()
