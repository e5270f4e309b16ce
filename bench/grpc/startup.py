#!/usr/bin/env python3
"""Start-up cost of gRPC: which modes load libgrpc/libprotobuf, and how long they take.

Usage: bench/grpc/startup.py <build folder> [runs]

For `corvane --version`, `corvane --script-worker` (empty input) and `corvane run`
of a workspace without gRPC requests, it prints whether the dynamic loader
opened any gRPC or protobuf library (LD_DEBUG=files) and the median wall time
of `runs` starts, first with libcorvane-grpc.so beside the program and then
with it moved away: equal figures mean gRPC costs those modes nothing.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HEAVY = ("libgrpc", "libprotobuf", "libcorvane-grpc")


def workspace(folder):
    """A copy of the example workspace: HTTP requests only, run through the core."""
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    shutil.copytree(os.path.join(root, "examples", "bookstore"), folder)
    return folder


def loaded_heavy(argv, env):
    env = dict(env, LD_DEBUG="files")
    out = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return sorted({line.split("file=")[1].split()[0] for line in out.stderr.splitlines()
                   if "file=" in line and any(h in line for h in HEAVY)})


def median_ms(argv, env, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter_ns()
        subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        times.append((time.perf_counter_ns() - start) / 1e6)
    return statistics.median(times)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    exe = os.path.join(build, "corvane")
    module = os.path.join(build, "libcorvane-grpc.so")
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, CORVANE_USER_DATA=os.path.join(tmp, "data"))
        ws = workspace(os.path.join(tmp, "ws"))
        modes = {
            "--version": [exe, "--version"],
            "--script-worker": [exe, "--script-worker"],
            "run (no gRPC)": [exe, "run", "--workspace", ws],
        }
        print(f"{'mode':<18} {'gRPC libraries opened':<24} {'median ms (module present)':>27} "
              f"{'median ms (module moved away)':>30}")
        moved = os.path.join(tmp, "libcorvane-grpc.so")
        for name, argv in modes.items():
            heavy = loaded_heavy(argv, env)
            present = median_ms(argv, env, runs)
            shutil.move(module, moved)
            try:
                absent = median_ms(argv, env, runs)
            finally:
                shutil.move(moved, module)
            print(f"{name:<18} {', '.join(heavy) or 'none':<24} {present:>27.1f} {absent:>30.1f}")


if __name__ == "__main__":
    main()
