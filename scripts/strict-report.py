#!/usr/bin/env python3
"""Counts the warnings that CORVANE_STRICT would turn into errors, per file and kind.

Usage: scripts/strict-report.py <build folder> [extra compiler flags...]

Recompiles every translation unit of the build folder's compile_commands.json
with -fsyntax-only and the strict warning flags (cmake/strict.cmake), two at a
time, and prints the distinct warnings (a header's warning counts once however
many files include it): totals per kind, then per file and kind. Extra flags go
to every compile, e.g. -iquote <folder> to try a changed header first.
"""
import collections
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

STRICT = ["-Wshadow", "-Wconversion", "-Wold-style-cast", "-Wpedantic", "-fsyntax-only"]
WARNING = re.compile(r"^(?P<path>[^:\s]+):(?P<line>\d+):(?P<col>\d+): warning: .*\[(?P<kind>-W[^\]]+)\]$")


def command_of(entry, extra):
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    if os.path.basename(args[0]) == "ccache":
        args = args[1:]
    kept = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-MD", "-MMD", "-c"):
            continue
        kept.append(a)
    return kept + STRICT + extra


def run(entry, extra):
    p = subprocess.run(command_of(entry, extra), cwd=entry["directory"], capture_output=True, text=True)
    found = []
    for line in p.stderr.splitlines():
        m = WARNING.match(line)
        if m:
            path = os.path.normpath(os.path.join(entry["directory"], m["path"]))
            found.append((path, m["line"], m["col"], m["kind"]))
    errors = [l for l in p.stderr.splitlines() if ": error: " in l]
    return entry["file"], found, errors


def main():
    build, extra = sys.argv[1], sys.argv[2:]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    entries = json.load(open(os.path.join(build, "compile_commands.json")))
    entries = [e for e in entries if os.path.abspath(e["file"]).startswith(root + os.sep)]
    seen = set()
    failed = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for file, found, errors in pool.map(lambda e: run(e, extra), entries):
            seen.update(found)
            if errors:
                failed[os.path.relpath(file, root)] = errors[:3]
    per_kind = collections.Counter(k for *_, k in seen)
    per_file = collections.Counter((os.path.relpath(p, root), k) for p, _, _, k in seen)
    print(f"{len(entries)} translation units, {len(seen)} distinct warnings")
    print("\nper kind:")
    for kind, n in per_kind.most_common():
        print(f"  {n:6d}  {kind}")
    print("\nper file and kind:")
    for (path, kind), n in sorted(per_file.items(), key=lambda x: (x[0][0], -x[1])):
        print(f"  {n:6d}  {kind:24s} {path}")
    if failed:
        print("\ntranslation units that did not compile:")
        for path, errors in sorted(failed.items()):
            print(f"  {path}")
            for e in errors:
                print(f"      {e}")


if __name__ == "__main__":
    main()
