#!/usr/bin/env python3
"""Serves Git repositories over HTTP on loopback for the Git service tests.

`git http-backend` answers as a CGI program behind Basic authentication.
Requests under /redirect/ are answered with a redirect to the same path on
--redirect-host (another loopback address). Every Authorization header the
server receives is appended to --log, one per line, with the host it came to.

Usage: http_backend_server.py --root DIR --host 127.0.0.1 --port-file FILE
       --log FILE [--user U --password P] [--redirect-host H --redirect-port N]
"""
import argparse
import base64
import http.server
import os
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--redirect-host")
    parser.add_argument("--redirect-port", type=int)
    args = parser.parse_args()
    if not args.host.startswith("127."):
        sys.exit("loopback only")

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *unused):
            pass

        def handle_one(self):
            auth = self.headers.get("Authorization")
            if auth:
                with open(args.log, "a") as log:
                    log.write(f"{args.host} {auth}\n")
            path, _, query = self.path.partition("?")
            if path.startswith("/redirect/") and args.redirect_host:
                self.send_response(302)
                target = f"http://{args.redirect_host}:{args.redirect_port}{path[len('/redirect'):]}"
                if query:
                    target += "?" + query
                self.send_header("Location", target)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if args.user is not None:
                expected = "Basic " + base64.b64encode(f"{args.user}:{args.password}".encode()).decode()
                if auth != expected:
                    self.send_response(401)
                    self.send_header("WWW-Authenticate", 'Basic realm="git"')
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
                body = self.read_chunked()
            env = {
                "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                "GIT_PROJECT_ROOT": args.root,
                "GIT_HTTP_EXPORT_ALL": "1",
                "REMOTE_USER": args.user or "anonymous",
                "REQUEST_METHOD": self.command,
                "PATH_INFO": path,
                "QUERY_STRING": query,
                "CONTENT_TYPE": self.headers.get("Content-Type", ""),
                "CONTENT_LENGTH": str(len(body)),
                "GIT_CONFIG_NOSYSTEM": "1",
                "HOME": args.root,
            }
            if self.headers.get("Content-Encoding"):
                env["HTTP_CONTENT_ENCODING"] = self.headers["Content-Encoding"]
            if self.headers.get("Git-Protocol"):
                env["GIT_PROTOCOL"] = self.headers["Git-Protocol"]
            out = subprocess.run(["git", "http-backend"], input=body, env=env, capture_output=True).stdout
            head, _, payload = out.partition(b"\r\n\r\n")
            status = 200
            headers = []
            for line in head.decode("latin-1").split("\r\n"):
                name, _, value = line.partition(":")
                if name.lower() == "status":
                    status = int(value.strip().split()[0])
                elif name:
                    headers.append((name, value.strip()))
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)

        def read_chunked(self):
            data = b""
            while True:
                size = int(self.rfile.readline().strip(), 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()

        do_GET = handle_one
        do_POST = handle_one

    server = http.server.ThreadingHTTPServer((args.host, 0), Handler)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
