#!/usr/bin/env python3
"""gRPC requests end to end through `corvane run`.

usage: run_test.py <corvane>

A unary call (method named in the request, schema by server reflection) with a
bearer token that a pre-request script made private, and a server-streaming
call (method in the address path, schema from the workspace's proto file),
against tests/grpc/server.js on 127.0.0.1 (npm ci in tests/grpc first). The
results carry status, body and the method "GRPC"; every message is an event
of the job; the token reaches the server as metadata and comes back in its
answer, and is found nowhere in the output or the private data folder.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
corvane = sys.argv[1]
if not os.path.isdir(os.path.join(here, "node_modules", "@grpc", "grpc-js")):
    sys.exit(f"missing {here}/node_modules: run 'npm ci --ignore-scripts' in {here}")

PRIVATE = "tok-GRPC-93ab71"
SCRIPT = "pm.globals.set('api_token', ['tok', 'GRPC', '93ab71'].join('-'))"


def request_yaml(rid, order, url, grpc, body, auth):
    return (f"auth:\n{auth}body:\n    mode: json\n    text: '{body}'\ndescription: \"\"\nexamples: []\nextract: []\n"
            f"folderId: null\ngrpc:\n{grpc}headers: []\nid: {rid}\nmethod: POST\nname: {rid}\norder: {order}\n"
            f"protocol: grpc\nquery: []\nscripts:\n    preRequest: \"{SCRIPT}\"\n    tests: \"\"\n"
            f"settings:\n    followRedirects: true\n    timeout: 30000\n"
            f"stream:\n    durationMs: 20000\n    maxMessages: 10\ntests: []\nurl: {url}\nvariables: []\n")


def main():
    server = subprocess.Popen(["node", os.path.join(here, "server.js"), "--reflection"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        port = json.loads(server.stdout.readline())["port"]
        with tempfile.TemporaryDirectory() as work:
            folder = os.path.join(work, "workspace")
            os.makedirs(os.path.join(folder, "requests"))
            shutil.copytree(os.path.join(here, "protos"), os.path.join(folder, "protos"))
            with open(os.path.join(folder, "api-workspace.yaml"), "w") as f:
                f.write("globals: []\nid: grpc-run\nname: grpc\nschema: 1\nscriptsEnabled: true\n")
            bearer = "    type: bearer\n    token: '{{api_token}}'\n"
            requests = {
                "unary": request_yaml("unary", 1, f"grpc://127.0.0.1:{port}",
                                      "    method: corvane.test.Echo/Say\n", '{"text": "hello"}', bearer),
                "stream": request_yaml("stream", 2, f"grpc://127.0.0.1:{port}/corvane.test.Echo/Count",
                                       "    protoFiles:\n        - protos/corvane/test/echo.proto\n",
                                       '{"count": 3}', "    type: none\n"),
            }
            for name, text in requests.items():
                with open(os.path.join(folder, "requests", name + ".yaml"), "w") as f:
                    f.write(text)
            data = os.path.join(work, "data")
            env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
            env["CORVANE_USER_DATA"] = data
            done = subprocess.run([corvane, "run", "--workspace", folder], capture_output=True, text=True, env=env,
                                  timeout=120)
            assert done.returncode == 0, (done.stderr, done.stdout[-3000:])
            view = json.loads(done.stdout)
            assert view["completed"] == 2 and view["status"] == "done", done.stdout[-3000:]
            results = {r["requestId"]: r for r in view["results"]}
            unary, stream = results["unary"], results["stream"]
            for result in (unary, stream):
                assert result.get("error", "") == "", result
                assert result["method"] == "GRPC" and result["status"] == 0 and result["statusText"] == "OK", result
            answer = json.loads(unary["body"])
            assert answer["text"] == "hello", answer
            assert answer["metadata"]["authorization"] == "[REDACTED]", answer
            lines = [json.loads(line)["text"] for line in stream["body"].splitlines()]
            assert lines == ["message 1", "message 2", "message 3"], lines
            received = [e for e in view["events"] if e.get("direction") == "received"]
            assert len(received) == 4, view["events"]

            leaks = [PRIVATE] if PRIVATE in done.stdout + done.stderr else []
            scanned = 0
            for root, _, files in os.walk(data):
                for name in files:
                    path = os.path.join(root, name)
                    with open(path, "rb") as f:
                        if PRIVATE.encode() in f.read():
                            leaks.append(path)
                    scanned += 1
            assert scanned > 0 and not leaks, (scanned, leaks)
            print(f"ok: unary and server-streaming gRPC through run, {scanned} private files scanned")
    finally:
        server.stdin.close()
        server.wait(timeout=10)


main()
