#!/usr/bin/env python3
"""One launch of the Corvane window or of the bare WebKitGTK window, timed from
the moment the program is started to the page's first contentful paint, with
the steps in between (milliseconds after the start):

  web process   the WebKit web process exists (its start time in /proc): the
                program has loaded its libraries, connected to the screen and
                built the window
  core ready    Corvane only: the main loop runs, the bridge is up and the
                start-up files are written (application-info.json's time)
  navigation    the page's time origin: the web process has started loading
  page served   Corvane only: index.html has arrived from the app's scheme
  first paint   the page's first-contentful-paint

Usage: launch.py corvane <corvane> <fresh data folder>
       launch.py bare <bare_window>
Prints one JSON object. Needs DISPLAY; ends the program it started.
"""
import json
import os
import subprocess
import sys
import time

HZ = os.sysconf('SC_CLK_TCK')
FIRST_PAINT = (
    'new Promise(r=>{const f=()=>{const e=performance.getEntriesByName("first-contentful-paint")[0];'
    'const n=performance.getEntriesByType("navigation")[0];'
    'e?r({origin:performance.timeOrigin,paint:e.startTime,served:n?n.responseEnd:0}):setTimeout(f,20)};f()})'
)


def start(argv, env=None):
    """Starts argv; returns the process and the start as epoch and boot-clock ms."""
    epoch = time.time() * 1000
    boot = time.clock_gettime(time.CLOCK_BOOTTIME) * 1000
    process = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return process, epoch, boot


def started_at(pid, boot0):
    """A process's start in ms after boot0 (the clock ticks of /proc/<pid>/stat)."""
    fields = open(f'/proc/{pid}/stat').read().rsplit(')', 1)[1].split()
    return int(fields[19]) * 1000 / HZ - boot0


def web_process(pid):
    try:
        for child in open(f'/proc/{pid}/task/{pid}/children').read().split():
            if open(f'/proc/{child}/comm').read().strip() == 'WebKitWebProces':
                return int(child)
    except OSError:
        pass
    return None


def corvane(program, data):
    env = dict(os.environ, CORVANE_TEST_MODE='1', CORVANE_USER_DATA=data)
    process, epoch0, boot0 = start([program], env)
    info = os.path.join(data, 'application-info.json')
    web = None
    # Ask the page only once the window has published itself: every rpc is a
    # process of its own, and a busy poll would slow the start it measures.
    deadline = time.time() + 60
    while (web is None or not os.path.exists(info)) and time.time() < deadline:
        web = web or web_process(process.pid)
        time.sleep(0.005)
    web_at = started_at(web, boot0)
    core_at = os.stat(info).st_mtime_ns / 1e6 - epoch0
    answer = None
    for _ in range(300):
        asked = subprocess.run(
            [program, 'rpc', '--no-start', '--data-dir', data, '--method', '__kiv_test_eval',
             '--params', json.dumps({'expression': FIRST_PAINT})], capture_output=True, text=True)
        if asked.returncode == 0:
            answer = json.loads(asked.stdout)
            break
        time.sleep(0.1)
    process.terminate()
    process.wait()
    origin = answer['origin'] - epoch0
    return {'web process': web_at, 'core ready': core_at, 'navigation': origin,
            'page served': origin + answer['served'], 'first paint': origin + answer['paint']}


def bare(program):
    process, epoch0, boot0 = start([program, 'paint', 'software'])
    web = None
    while web is None and process.poll() is None:
        web = web_process(process.pid)
        time.sleep(0.005)
    web_at = started_at(web, boot0) if web else None
    out = process.communicate(timeout=120)[0].split()
    origin, paint = float(out[0]), float(out[1])
    return {'web process': web_at, 'navigation': origin - epoch0, 'first paint': paint - epoch0}


if __name__ == '__main__':
    result = corvane(sys.argv[2], sys.argv[3]) if sys.argv[1] == 'corvane' else bare(sys.argv[2])
    print(json.dumps({k: round(v) for k, v in result.items() if v is not None}))
