#!/usr/bin/env python3
"""Runs one collection with Corvane, newman and Bruno's CLI side by side.

usage: compare.py <corvane> <work> <server-url> <count> <runs>

<work> holds the three generated forms (workspace/, postman.json, bruno/) and
receives each run's output. The tools take turns within each round, so a change
in the machine's load touches all of them alike; one warm-up round comes first
and is not counted. Every run, warm-up included, is checked: the tool exits 0,
its own report says it ran <count> requests with every check passing, and the
loopback server saw exactly <count> item requests, each naming the id the
previous response returned. A run that fails the check stops the benchmark.
Wall time, CPU time and peak resident memory come from /usr/bin/time.
"""
import json
import os
import statistics
import subprocess
import sys
import urllib.request

corvane, work, server, count, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
here = os.path.dirname(os.path.abspath(__file__))
node_bin = os.path.join(here, "node_modules", ".bin")
last_name = f"req-{count:04}"


class Failed(Exception):
    pass


def expect(condition, what):
    if not condition:
        raise Failed(what)


def server_stats():
    with urllib.request.urlopen(server + "/__stats", timeout=10) as answer:
        return json.load(answer)


def check_corvane(code, out):
    expect(code == 0, f"exit code {code}")
    lines = out.splitlines()
    expect(len(lines) == 1, f"{len(lines)} output lines, expected one JSON line")
    view = json.loads(lines[0])
    expect(view["status"] == "done" and view["error"] == "", f"job {view['status']} {view['error']!r}")
    expect(view["completed"] == count and view["total"] == count, f"completed {view['completed']}/{view['total']}")
    # The job view keeps only the newest results; every kept one must carry
    # both checks, passed, and the newest must be the collection's last request.
    results = view["results"]
    expect(results and results[-1]["requestId"] == last_name, "the last result is not the last request")
    for result in results:
        tests = result["tests"]
        expect(not result.get("error") and len(tests) == 2 and all(t["passed"] is True for t in tests),
               f"{result['requestId']}: {result.get('error')!r} {tests}")


def check_newman(code, report):
    expect(code == 0, f"exit code {code}")
    run = report["run"]
    stats = run["stats"]
    expect(stats["requests"] == {"total": count, "pending": 0, "failed": 0}, f"requests {stats['requests']}")
    expect(stats["assertions"] == {"total": 2 * count, "pending": 0, "failed": 0}, f"assertions {stats['assertions']}")
    expect(stats["testScripts"]["failed"] == 0, f"test scripts {stats['testScripts']}")
    expect(not run["failures"] and not run.get("error"), f"failures {run['failures'][:3]}")


def check_bruno(code, report):
    expect(code == 0, f"exit code {code}")
    summary = report[0]["summary"]
    wanted = {"totalRequests": count, "passedRequests": count, "failedRequests": 0, "errorRequests": 0,
              "skippedRequests": 0, "totalAssertions": 2 * count, "passedAssertions": 2 * count,
              "failedAssertions": 0, "failedTests": 0}
    got = {key: summary[key] for key in wanted}
    expect(got == wanted, f"summary {got}")


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def tools():
    """Each tool: (name, argv, working folder, environment, report check)."""
    env = dict(os.environ)
    # --stop-on-failure changes nothing while every check passes; it is there
    # because the printed job keeps only the newest results, and the command's
    # exit code looks at those alone: stopping at a failure makes "done with
    # every request completed" prove that all of them passed.
    yield ("corvane", [corvane, "run", "--workspace", os.path.join(work, "workspace"), "--stop-on-failure"], work,
           dict(env, CORVANE_USER_DATA=os.path.join(work, "corvane-data")),
           lambda code, out: check_corvane(code, out))
    newman_report = os.path.join(work, "newman-report.json")
    yield ("newman", ["node", os.path.join(node_bin, "newman"), "run", os.path.join(work, "postman.json"),
                      "--reporters", "json", "--reporter-json-export", newman_report], work, env,
           lambda code, out: check_newman(code, read_json(newman_report)))
    bruno_report = os.path.join(work, "bruno-report.json")
    yield ("bruno", ["node", os.path.join(node_bin, "bru"), "run", "--env", "bench", "--reporter-json", bruno_report],
           os.path.join(work, "bruno"), env, lambda code, out: check_bruno(code, read_json(bruno_report)))


# Bruno's default "safe" sandbox loads its QuickJS engine in the background
# when the CLI starts, and evaluates assertions with whatever is loaded by then:
# when the first response comes back before the engine is ready, that run's
# first checks fail with this error. Such a run is repeated (and counted)
# rather than measured or taken as a failure of the collection.
BRUNO_START_RACE = "reading 'newContext'"
repeated = {}


def run_once(name, argv, cwd, env, check):
    for _ in range(3):
        measured = run_checked(name, argv, cwd, env, check)
        if measured:
            return measured
        repeated[name] = repeated.get(name, 0) + 1
    sys.exit(f"{name} hit its start-up race three times in a row")


def run_checked(name, argv, cwd, env, check):
    """Runs the tool once; its figures, or None when it hit the known start-up race."""
    timing = os.path.join(work, f"{name}.time")
    server_stats()  # resets the server's counters
    with open(os.path.join(work, f"{name}.out"), "w+", encoding="utf-8") as out:
        done = subprocess.run(["/usr/bin/time", "-o", timing, "-f", "%e %M %U %S"] + argv, cwd=cwd, env=env,
                              stdout=out, stderr=subprocess.PIPE, text=True, timeout=900)
        out.seek(0)
        output = out.read()
    try:
        check(done.returncode, output)
        seen = server_stats()
        expect(seen == {"requests": count, "chainBreaks": 0, "badRequests": 0}, f"server saw {seen}")
    except (Failed, KeyError, IndexError, TypeError, ValueError) as problem:
        if name == "bruno" and done.returncode != 0 and (BRUNO_START_RACE in done.stderr or BRUNO_START_RACE in output):
            return None
        sys.exit(f"{name} did not run the collection cleanly: {type(problem).__name__} {problem}\n"
                 f"{done.stderr[-2000:]}")
    with open(timing, encoding="utf-8") as f:
        wall, rss_kib, user, system = f.read().split()[-4:]
    return float(wall), int(rss_kib) / 1024, float(user) + float(system)


def main():
    table = list(tools())
    figures = {name: [] for name, *_ in table}
    for round_index in range(runs + 1):
        for name, argv, cwd, env, check in table:
            measured = run_once(name, argv, cwd, env, check)
            if round_index > 0:
                figures[name].append(measured)
        print(f"  round {round_index}{' (warm-up)' if round_index == 0 else ''}: " +
              ", ".join(f"{name} {figures[name][-1][0]:.2f} s" if round_index else name for name, *_ in table),
              file=sys.stderr)

    medians = {name: tuple(statistics.median(m[i] for m in runs_of) for i in range(3))
               for name, runs_of in figures.items()}
    print(f"{count} requests (GET and POST alternating, a status and a JSON-path check each, the id extracted "
          f"and sent by the next request), loopback server, median of {runs} rounds after one warm-up; "
          f"every run checked: exit 0, all {count} requests and {2 * count} checks passed, "
          f"server saw the whole chain")
    print(f"  {'tool':<8} {'wall s':>8} {'CPU s':>8} {'peak MiB':>9}")
    for name, (wall, rss, cpu) in medians.items():
        print(f"  {name:<8} {wall:8.2f} {cpu:8.2f} {rss:9.1f}")
    for name, times in repeated.items():
        print(f"  ({name}: {times} run(s) hit the sandbox start-up race and were repeated)")
    ours = medians["corvane"]
    for peer in ("newman", "bruno"):
        theirs = medians[peer]
        faster, memory = theirs[0] / ours[0], ours[1] / theirs[1]
        verdict = "met" if faster >= 5 and memory <= 0.25 else "missed"
        print(f"  corvane vs {peer:<6}: {faster:5.2f}x faster (wall), {theirs[2] / ours[2]:5.2f}x less CPU, "
              f"{memory:5.3f} of its peak memory  [goal >= 5x and <= 0.25: {verdict}]")


main()
