#!/usr/bin/env python3
"""Hostile and heavy clients against the real `corvane serve`, on loopback.

Prints, for one service process each:
  1. peak RSS while 64 clients without a token upload 40 MiB bodies at once
     (once sending the body straight away, once waiting for 100-continue);
  2. RSS during and after one 40 MiB `[{},{},...]` body with a valid token;
  3. with 2,000 idle connections opened against the connection cap: how many
     stay open, the file handles and RSS of the service, and how long a
     normal request takes meanwhile;
  4. threads of the service while 1,500 state-changing calls arrive at once,
     and how they were answered.

Usage: bench/serve/hostile.py [build dir]   (default build-serve; needs the
`corvane` target built there)
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-serve")
EXE = os.path.join(BUILD if os.path.isabs(BUILD) else os.path.join(ROOT, BUILD), "corvane")
TOKEN = "b" * 64
BODY_LIMIT = 41943040


def status_of(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def mib(kb_text):
    return int(kb_text.split()[0]) / 1024


class Service:
    def __init__(self):
        self.work = tempfile.mkdtemp(prefix="corvane-hostile-")
        os.mkdir(os.path.join(self.work, "root"))
        env = dict(os.environ, CORVANE_SERVER_TOKEN=TOKEN)
        self.proc = subprocess.Popen(
            [EXE, "serve", "--root", os.path.join(self.work, "root"), "--data-dir",
             os.path.join(self.work, "data"), "--port", "0"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        line = self.proc.stdout.readline()
        url = json.loads(line)["url"]
        self.port = int(url.rsplit(":", 1)[1])
        self.host = f"127.0.0.1:{self.port}"

    def rss(self):
        return mib(status_of(self.proc.pid)["VmRSS"])

    def peak(self):
        return mib(status_of(self.proc.pid)["VmHWM"])

    def threads(self):
        return int(status_of(self.proc.pid)["Threads"])

    def handles(self):
        return len(os.listdir(f"/proc/{self.proc.pid}/fd"))

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        subprocess.run(["rm", "-rf", self.work])


def exchange(port, data, timeout=60):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        s.sendall(data)
        out = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            out += chunk
        return out
    except OSError:
        return out if "out" in dir() else b""
    finally:
        s.close()


def rpc(host, method, params=None, token=TOKEN, raw_body=None):
    body = raw_body if raw_body is not None else json.dumps({"method": method, "params": params or {}}).encode()
    head = (f"POST /rpc HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\nAuthorization: Bearer {token}\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode()
    return head + body


def tokenless_uploads(expect_continue):
    service = Service()
    big = b"x" * BODY_LIMIT
    expect = "Expect: 100-continue\r\n" if expect_continue else ""
    head = (f"POST /rpc HTTP/1.1\r\nHost: {service.host}\r\nContent-Length: {BODY_LIMIT}\r\n{expect}\r\n").encode()
    answers = []

    def upload():
        try:
            s = socket.create_connection(("127.0.0.1", service.port), timeout=30)
            s.sendall(head)
            if not expect_continue:
                try:
                    s.sendall(big)
                except OSError:
                    pass
            answer = s.recv(200)
            answers.append(answer.split(b"\r\n", 1)[0].decode(errors="replace"))
            s.close()
        except OSError as e:
            answers.append(type(e).__name__)

    start = time.time()
    workers = [threading.Thread(target=upload) for _ in range(64)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    elapsed = time.time() - start
    time.sleep(1.5)
    kinds = {a: answers.count(a) for a in set(answers)}
    label = "waiting for 100-continue" if expect_continue else "body sent at once"
    print(f"1. 64 tokenless 40 MiB uploads ({label}): peak RSS {service.peak():.1f} MiB, "
          f"RSS after {service.rss():.1f} MiB, {elapsed:.2f} s, answers {kinds}")
    service.close()


def large_body(item, label):
    service = Service()
    prefix = b'{"method":"dispatch","params":{"command":{"type":"x","args":'
    suffix = b"}}}"
    count = (BODY_LIMIT - len(prefix) - len(suffix) - 2) // (len(item) + 1)
    body = prefix + b"[" + (item + b",") * (count - 1) + item + b"]" + suffix
    base_rss = service.rss()
    peak_during = [0.0]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak_during[0] = max(peak_during[0], service.rss())
            time.sleep(0.01)

    sampler = threading.Thread(target=sample)
    sampler.start()
    start = time.time()
    answer = exchange(service.port, rpc(service.host, "", raw_body=body))
    elapsed = time.time() - start
    done.set()
    sampler.join()
    time.sleep(1.0)
    line = answer.split(b"\r\n", 1)[0].decode(errors="replace")
    tail = answer.split(b"\r\n\r\n", 1)[-1][:60].decode(errors="replace")
    print(f"2. one 40 MiB {label} body with the token: RSS before {base_rss:.1f} MiB, "
          f"peak during {max(peak_during[0], service.peak()):.1f} MiB, after {service.rss():.1f} MiB, "
          f"{elapsed:.2f} s, answer '{line}' {tail!r}")
    service.close()


def connection_cap():
    service = Service()
    base_rss = service.rss()
    idle = []
    for _ in range(2000):
        try:
            idle.append(socket.create_connection(("127.0.0.1", service.port), timeout=5))
        except OSError:
            break
    time.sleep(1.0)
    latencies = []
    for _ in range(5):
        start = time.time()
        answer = exchange(service.port, rpc(service.host, "state_revision"), timeout=10)
        latencies.append(time.time() - start)
        assert answer.startswith(b"HTTP/1.1 200"), answer[:100]
    still_open = 0
    for s in idle:
        s.setblocking(False)
        try:
            still_open += 0 if s.recv(1) == b"" else 1
        except BlockingIOError:
            still_open += 1
        except OSError:
            pass
    latencies.sort()
    print(f"3. 2,000 idle connections (cap 1,024): {still_open} still open, service holds {service.handles()} "
          f"file handles, RSS {base_rss:.1f} -> {service.rss():.1f} MiB, a normal request meanwhile "
          f"median {latencies[2] * 1000:.1f} ms, worst {latencies[-1] * 1000:.1f} ms")
    for s in idle:
        s.close()
    service.close()


def queued_calls():
    service = Service()
    command = {"type": "update_workspace", "args": {"name": "w"}}
    request = rpc(service.host, "dispatch", {"command": command})
    answers = []
    peak_threads = [service.threads()]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak_threads[0] = max(peak_threads[0], service.threads())
            time.sleep(0.005)

    def call():
        try:
            answer = exchange(service.port, request, timeout=120)
            answers.append(answer.split(b" ", 2)[1].decode() if answer else "none")
        except OSError as e:
            answers.append(type(e).__name__)

    sampler = threading.Thread(target=sample)
    sampler.start()
    start = time.time()
    workers = [threading.Thread(target=call) for _ in range(1500)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    elapsed = time.time() - start
    done.set()
    sampler.join()
    kinds = {a: answers.count(a) for a in set(answers)}
    print(f"4. 1,500 state-changing calls at once: peak {peak_threads[0]} threads, RSS peak {service.peak():.1f} MiB, "
          f"{elapsed:.2f} s, answers by status {kinds}")
    service.close()


if __name__ == "__main__":
    print(f"corvane: {EXE}; {os.cpu_count()} cores; load {open('/proc/loadavg').read().split()[:3]}")
    tokenless_uploads(expect_continue=False)
    tokenless_uploads(expect_continue=True)
    large_body(b"{}", "[{},{},...]")
    large_body(b'{"key":"value1"}', '[{"key":"value1"},...] (within the value bound)')
    connection_cap()
    queued_calls()
