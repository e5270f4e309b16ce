#!/usr/bin/env python3
"""A tiny bookstore API on loopback for Corvane's example workspace.

Serves two instances so the example's two environments have somewhere to go:
"로컬" on 127.0.0.1:8787 and "스테이징" on 127.0.0.1:8788 (different stock).
Stops on Ctrl+C. Usage: examples/bookstore_server.py [--port 8787] [--staging-port 8788]
"""
import argparse
import json
import secrets
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

USERS = {"demo": "corvane-demo"}


def make_handler(label, books):
    tokens = set()
    orders = {}
    lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # Headers and body go out in separate writes; without this, Nagle's
        # algorithm holds the body back until the client's delayed ACK.
        disable_nagle_algorithm = True

        def log_message(self, fmt, *args):
            pass

        def reply(self, status, value):
            body = json.dumps(value, ensure_ascii=False).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def body(self):
            n = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(n) if n else b""
            try:
                return json.loads(raw or b"{}")
            except ValueError:
                return None

        def authorized(self):
            auth = self.headers.get("Authorization", "")
            with lock:
                return auth.startswith("Bearer ") and auth[7:] in tokens

        def do_GET(self):
            parts = self.path.split("?")[0].strip("/").split("/")
            if parts == ["health"]:
                return self.reply(200, {"status": "ok", "environment": label})
            if not self.authorized():
                return self.reply(401, {"error": "로그인이 필요합니다"})
            if parts == ["books"]:
                return self.reply(200, {"books": books, "count": len(books)})
            if len(parts) == 2 and parts[0] == "books":
                for book in books:
                    if str(book["id"]) == parts[1]:
                        return self.reply(200, book)
                return self.reply(404, {"error": "없는 도서입니다"})
            if len(parts) == 2 and parts[0] == "orders":
                with lock:
                    order = orders.get(parts[1])
                return self.reply(200, order) if order else self.reply(404, {"error": "없는 주문입니다"})
            self.reply(404, {"error": "not found"})

        def do_POST(self):
            parts = self.path.split("?")[0].strip("/").split("/")
            data = self.body()
            if data is None:
                return self.reply(400, {"error": "JSON 본문이 필요합니다"})
            if parts == ["auth", "login"]:
                if USERS.get(data.get("username")) != data.get("password"):
                    return self.reply(401, {"error": "아이디 또는 비밀번호가 틀렸습니다"})
                token = "demo-" + secrets.token_hex(16)
                with lock:
                    tokens.add(token)
                return self.reply(200, {"access_token": token, "token_type": "Bearer", "expires_in": 3600})
            if not self.authorized():
                return self.reply(401, {"error": "로그인이 필요합니다"})
            if parts == ["orders"]:
                book = next((b for b in books if b["id"] == data.get("bookId")), None)
                quantity = data.get("quantity", 1)
                if book is None or not isinstance(quantity, int) or quantity < 1:
                    return self.reply(422, {"error": "도서와 수량을 확인하세요"})
                order_id = "ord-" + secrets.token_hex(4)
                order = {"orderId": order_id, "bookId": book["id"], "quantity": quantity,
                         "total": book["price"] * quantity, "status": "접수"}
                with lock:
                    orders[order_id] = order
                return self.reply(201, order)
            self.reply(404, {"error": "not found"})

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=8787)
    parser.add_argument("--staging-port", type=int, default=8788)
    args = parser.parse_args()
    local_books = [
        {"id": 101, "title": "클린 API 설계", "price": 28000, "stock": 12},
        {"id": 102, "title": "HTTP 완벽 가이드", "price": 35000, "stock": 4},
    ]
    staging_books = [{"id": 201, "title": "스테이징 도서", "price": 1000, "stock": 1}]
    servers = [
        ThreadingHTTPServer(("127.0.0.1", args.port), make_handler("local", local_books)),
        ThreadingHTTPServer(("127.0.0.1", args.staging_port), make_handler("staging", staging_books)),
    ]
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"bookstore example API: http://127.0.0.1:{args.port} (로컬), http://127.0.0.1:{args.staging_port} (스테이징)",
          flush=True)
    try:
        servers[0].serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
