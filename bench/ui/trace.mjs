// What the page's main thread does between get_response's answer and the
// pretty body on screen, from a Chromium trace:
//   node bench/ui/trace.mjs [corvane executable] [runs]
// prints, per run, every main-thread task from the answer's return to the
// moment the body's lines are on screen (and the 300 ms after it),
// each with the kinds of work that filled it (script, style, layout, paint,
// garbage collection) and the script functions that ran longest; for a
// long task, the sampled functions inside it; and the longest tasks of the
// worker that read the answer.
if (process.argv[2]) process.env.CORVANE_EXECUTABLE = process.argv[2];
const runs = Number(process.argv[3] ?? 1);
const { launch, openPage, startApi, startServe } = await import('../../tests/ui/harness.mjs');
const { bigJson } = await import('./big.mjs');

const CATEGORIES = [
  'devtools.timeline',
  'disabled-by-default-devtools.timeline',
  'blink.user_timing',
  'v8',
  'v8.execute',
  'toplevel',
];

// Self time of the sampled functions inside [from, to] (trace microseconds),
// and the bundle functions under which that time was spent (inclusive).
function samplesIn(profile, from, to) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const key = (f) => `${f.functionName || '(anon)'}@${f.url.split('/').pop()}:${f.lineNumber}:${f.columnNumber}`;
  const self = new Map();
  const inclusive = new Map();
  let time = profile.startTime;
  for (let i = 0; i < profile.samples.length; i++) {
    time += profile.timeDeltas[i] ?? 0;
    if (time < from || time > to) continue;
    const dt = (profile.timeDeltas[i + 1] ?? 0) / 1000;
    const node = byId.get(profile.samples[i]);
    self.set(key(node.callFrame), (self.get(key(node.callFrame)) ?? 0) + dt);
    const seen = new Set();
    for (let at = node.id; at !== undefined; at = parent.get(at)) {
      const f = byId.get(at).callFrame;
      if (!f.url || !f.functionName) continue;
      const k = key(f);
      if (seen.has(k)) continue;
      seen.add(k);
      inclusive.set(k, (inclusive.get(k) ?? 0) + dt);
    }
  }
  const head = (map, n) => [...map.entries()].sort((a, b) => b[1] - a[1]).slice(0, n).map(([k, v]) => `${v.toFixed(1)} ${k}`).join('\n      ');
  return `    self:\n      ${head(self, 12)}\n    under:\n      ${head(inclusive, 25)}`;
}

function analyse(events, profile) {
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain' && events.some((m) => m.pid === e.pid && m.name === 'corvane:answer-returned'));
  if (!main) throw new Error('no renderer main thread with the answer mark in the trace');
  const own = events.filter((e) => e.pid === main.pid && e.tid === main.tid);
  const markAt = (name) => own.find((e) => e.name === name)?.ts;
  const returned = markAt('corvane:answer-returned');
  const received = markAt('corvane:answer-received');
  const shown = markAt('bench:shown');
  const until = shown + 300_000;
  // The worker that read the answer: its long tasks from the answer's head on.
  const worker = events.find((e) => e.name === 'thread_name' && e.pid === main.pid && e.args?.name === 'DedicatedWorker thread');
  if (worker) {
    const work = events.filter((e) => e.pid === worker.pid && e.tid === worker.tid && e.ph === 'X' && e.name === 'ThreadControllerImpl::RunTask' && e.ts + e.dur >= received && e.ts <= returned);
    const total = work.reduce((a, t) => a + t.dur, 0);
    console.log(`  worker (${worker.args.name}): ${work.length} tasks, ${(total / 1000).toFixed(1)} ms between the head and the return; the longest:`);
    for (const t of [...work].sort((a, b) => b.dur - a.dur).slice(0, 4)) {
      const inner = events.filter((e) => e.pid === worker.pid && e.tid === worker.tid && e.ph === 'X' && e.ts >= t.ts && e.ts + e.dur <= t.ts + t.dur && e !== t).sort((a, b) => b.dur - a.dur).slice(0, 3);
      console.log(`    +${((t.ts - received) / 1000).toFixed(1)} ms, ${(t.dur / 1000).toFixed(1)} ms (CPU ${((t.tdur ?? 0) / 1000).toFixed(1)}): ${inner.map((e) => `${e.name} ${(e.dur / 1000).toFixed(1)}`).join(', ')}`);
    }
  }
  const tasks = own.filter((e) => e.ph === 'X' && e.name === 'ThreadControllerImpl::RunTask' && e.ts + e.dur >= returned && e.ts <= until);
  const ms = (us) => (us / 1000).toFixed(1);
  console.log(`answer head → returned ${ms(returned - received)} ms; returned → shown ${ms(shown - returned)} ms`);
  let busy = 0;
  let cpu = 0;
  for (const task of tasks) {
    const inside = own.filter((e) => e.ph === 'X' && e.ts >= task.ts && e.ts + (e.dur ?? 0) <= task.ts + task.dur && e !== task);
    const kinds = new Map();
    for (const e of inside) {
      if (['FunctionCall', 'EvaluateScript', 'UpdateLayoutTree', 'Layout', 'Paint', 'PrePaint', 'Layerize', 'MinorGC', 'MajorGC', 'V8.GC_MC_BACKGROUND_MARKING', 'ParseHTML', 'v8.compile', 'V8.GCScavenger', 'V8.GCFinalizeMC', 'V8.GCIncrementalMarking', 'TimerFire', 'FireAnimationFrame', 'RunMicrotasks', 'HitTest', 'ScrollLayer', 'v8.run'].includes(e.name)) {
        kinds.set(e.name, (kinds.get(e.name) ?? 0) + e.dur);
      }
    }
    if (task.ts <= shown) {
      busy += task.dur;
      cpu += task.tdur ?? 0;
    }
    if (task.dur < 8000) continue;
    const at = task.ts <= shown ? `+${ms(task.ts - returned)}` : `shown+${ms(task.ts - shown)}`;
    const top = [...kinds.entries()].sort((a, b) => b[1] - a[1]).slice(0, 6).map(([k, v]) => `${k} ${ms(v)}`).join(', ');
    const fns = inside
      .filter((e) => e.name === 'FunctionCall' && e.args?.data?.functionName !== undefined)
      .sort((a, b) => b.dur - a.dur)
      .slice(0, 2)
      .map((e) => `${e.args.data.functionName || '(anon)'}@${(e.args.data.url ?? '').split('/').pop()}:${e.args.data.lineNumber} ${ms(e.dur)}`)
      .join('; ');
    console.log(`  task ${at} ms, ${ms(task.dur)} ms (CPU ${ms(task.tdur ?? 0)}): ${top}${fns ? ` | ${fns}` : ''}`);
    if (profile && task.dur >= 50000 && task.ts <= shown) console.log(samplesIn(profile, task.ts, task.ts + task.dur));
  }
  // Wall time beyond CPU time is the thread waiting for a core (a busy machine).
  console.log(`  main thread busy between returned and shown: ${ms(busy)} ms, of which CPU ${ms(cpu)} ms`);
}

const api = await startApi({ bigBody: bigJson() });
const serve = await startServe();
const browser = await launch();
try {
  for (let run = 0; run < runs; run++) {
    const page = await openPage(browser, serve);
    await page.getByText('LOCAL WORKBENCH').waitFor({ timeout: 60000 });
    await page.getByLabel('요청 URL').fill(`${api.url}/big`);
    await page.waitForTimeout(1500);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await browser.startTracing(page, { categories: CATEGORIES });
    await cdp.send('Profiler.start');
    await page.getByRole('button', { name: '보내기' }).click();
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const check = () => {
            const returned = performance.getEntriesByName('corvane:answer-returned').length > 0;
            const view = document.querySelector('[aria-label="응답 본문"]');
            if (returned && view && view.textContent.includes('"id": 9007199254740993')) {
              performance.mark('bench:shown');
              resolve();
            } else requestAnimationFrame(check);
          };
          check();
        }),
    );
    await page.waitForTimeout(1500);
    const { profile } = await cdp.send('Profiler.stop');
    const trace = JSON.parse((await browser.stopTracing()).toString());
    analyse(trace.traceEvents ?? trace, profile);
    await page.context().close();
  }
} finally {
  await browser.close();
  await serve.close();
  await api.close();
}
