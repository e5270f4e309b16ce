#!/usr/bin/env python3
"""Loopback HTTP server for Corvane's HTTP runner tests.

Listens on 127.0.0.1 and 127.0.0.2 (two hosts for cross-host redirects) and
prints one JSON line with the ports, then serves until stdin closes or it is
killed. With --tls it serves HTTPS on 127.0.0.1 only, with a self-signed
certificate made on the spot (a client that verifies must refuse it).

Routes (any method):
  /echo                      JSON of what arrived: method, target, headers, body
  /json                      a small JSON document
  /status/<code>             that status with a small JSON body
  /redirect?code=&to=        a redirect to `to`
  /chain/<n>?code=           n redirects in a row, then /echo
  /gzip                      a gzip-encoded JSON body
  /chunked                   a JSON body in several chunks
  /slow?ms=&chunks=          headers at once, then one byte per chunk every ms
  /size?n=                   a body of exactly n bytes
  /bytes?hex=&ct=            the given bytes with the given Content-Type
  /deep?n=                   a JSON array nested n levels deep
  /members?n=                a JSON object with members k0..k<n-1> holding 0..n-1
  /headers-order             headers B then A
Requests in absolute form (a client using this server as its proxy) get
{"proxied": <target>, "headers": {...}}.
"""

import gzip
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes; without this, Nagle's
    # algorithm and delayed ACKs add 40 ms to every response.
    disable_nagle_algorithm = True

    def log_message(self, format, *args):  # keep test output quiet
        pass

    def do_GET(self):
        self.route()

    do_POST = do_PUT = do_PATCH = do_DELETE = do_OPTIONS = do_HEAD = do_GET

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def send(self, status, body=b"", content_type="application/json", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_json(self, status, value, extra=()):
        self.send(status, json.dumps(value).encode(), "application/json", extra)

    def header_dict(self):
        out = {}
        for name, value in self.headers.items():
            key = name.lower()
            out[key] = out[key] + ", " + value if key in out else value
        return out

    def route(self):
        body = self.read_body()
        if self.path.startswith("http://") or self.path.startswith("https://"):
            self.send_json(200, {"proxied": self.path, "method": self.command, "headers": self.header_dict()})
            return
        url = urlsplit(self.path)
        q = {k: v[-1] for k, v in parse_qs(url.query, keep_blank_values=True).items()}
        parts = url.path.strip("/").split("/")
        name = parts[0]

        if name == "echo":
            self.send_json(200, {
                "method": self.command,
                "target": self.path,
                "host": self.headers.get("Host"),
                "clientPort": self.client_address[1],
                "headers": self.header_dict(),
                "body": body.decode("utf-8", "replace"),
            })
        elif name == "json":
            self.send(200, b'{"id": 7, "name": "corvane", "price": 1.50, "tags": ["a", "b"]}')
        elif name == "status":
            self.send_json(int(parts[1]), {"status": int(parts[1])})
        elif name == "redirect":
            self.send(int(q.get("code", "302")), b"moved", "text/plain", [("Location", q["to"])])
        elif name == "chain":
            n = int(parts[1])
            code = q.get("code", "302")
            if n <= 0:
                self.path = "/echo"
                self.route_echo_after_chain(body)
            else:
                self.send(int(code), b"", "text/plain", [("Location", f"/chain/{n - 1}?code={code}")])
        elif name == "gzip":
            payload = gzip.compress(json.dumps({"compressed": True, "text": "x" * 1000}).encode())
            self.send(200, payload, "application/json", [("Content-Encoding", "gzip")])
        elif name == "chunked":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for piece in (b'{"chunks": [', b'1, 2, ', b'3]}'):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
                time.sleep(0.01)
            self.wfile.write(b"0\r\n\r\n")
        elif name == "slow":
            ms = int(q.get("ms", "200"))
            chunks = int(q.get("chunks", "50"))
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(chunks))
            self.end_headers()
            try:
                for _ in range(chunks):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(ms / 1000)
            except (BrokenPipeError, ConnectionResetError):
                pass
        elif name == "size":
            self.send(200, b"a" * int(q["n"]), "text/plain")
        elif name == "bytes":
            self.send(200, bytes.fromhex(q.get("hex", "")), q.get("ct", "application/octet-stream"))
        elif name == "deep":
            n = int(q.get("n", "100000"))
            self.send(200, b"[" * n + b"]" * n, "application/json")
        elif name == "members":
            n = int(q.get("n", "10"))
            self.send_json(200, {f"k{i}": i for i in range(n)})
        elif name == "tokens":
            # n objects each holding a distinct value under a private name and, again, under a plain one.
            n = int(q.get("n", "10"))
            items = [{"token": f"private-token-value-{i:06d}", "copy": f"private-token-value-{i:06d}"} for i in range(n)]
            self.send(200, json.dumps(items).encode(), "application/json",
                      [("X-Echo-Token", "private-token-value-000000")])
        elif name == "headers-order":
            self.send(200, b"{}", "application/json", [("B", "2"), ("A", "1")])
        else:
            self.send_json(404, {"error": "not found"})

    def route_echo_after_chain(self, body):
        self.send_json(200, {"method": self.command, "target": "/echo", "headers": self.header_dict(),
                             "body": body.decode("utf-8", "replace")})


def make_certificate(folder):
    key = os.path.join(folder, "key.pem")
    cert = os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True)
    return cert, key


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    ThreadingHTTPServer.daemon_threads = True
    first = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    port = first.server_address[1]
    info = {"port": port}
    if "--tls" in sys.argv:
        folder = tempfile.mkdtemp()
        cert, key = make_certificate(folder)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        first.socket = context.wrap_socket(first.socket, server_side=True)
    else:
        try:
            second = ThreadingHTTPServer(("127.0.0.2", port), Handler)
        except OSError:
            second = ThreadingHTTPServer(("127.0.0.2", 0), Handler)
        info["port2"] = second.server_address[1]
        serve(second)
    serve(first)
    print(json.dumps(info), flush=True)
    # Ends when the test closes our stdin (or kills us).
    sys.stdin.read()


if __name__ == "__main__":
    socket.setdefaulttimeout(60)
    main()
