// The web page's speed in Debian's Chromium against `corvane serve`:
//   node bench/ui/bench.mjs [corvane executable] [built page folder]
// (BENCH_ONLY=body, start or idle for one part; BENCH_PRE=0 skips the plain
// <pre>, which takes a minute on a busy machine)
// prints the time from a 10 MiB JSON answer of get_response to its pretty,
// scrollable view (and the longest main-thread task) beside a plain <pre> of
// the same pretty text, the shell's first paint, the CPU the page uses at
// rest, and the gzip size of the script and stylesheet.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

// The harness reads the executable when it is imported, so the argument is set first.
if (process.argv[2]) process.env.CORVANE_EXECUTABLE = process.argv[2];
const dist = process.argv[3] ?? new URL('../../build/frontend-dist', import.meta.url).pathname;
const { launch, openPage, startApi, startServe } = await import('../../tests/ui/harness.mjs');
const { bigJson } = await import('./big.mjs');
// BENCH_ONLY=body, start or idle measures just that part.
const only = process.env.BENCH_ONLY ?? '';

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Records, in the page, when get_response's answer arrived and every long task.
// The page reads that answer in a worker and marks its arrival and its return
// in the performance timeline; a page that reads it itself is timed through
// its fetch.
const PROBE = () => {
  window.__bench = { answered: 0, returned: 0, tasks: [] };
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__bench.tasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: 'longtask', buffered: true });
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (entry.name === 'corvane:answer-received') window.__bench.answered = entry.startTime;
      if (entry.name === 'corvane:answer-returned') window.__bench.returned = entry.startTime;
    }
  }).observe({ type: 'mark', buffered: true });
  const original = window.fetch;
  window.fetch = async (url, init) => {
    const response = await original(url, init);
    if (typeof init?.body === 'string' && init.body.includes('"get_response"')) {
      window.__bench.answered = performance.now();
      // When the whole answer was read and parsed: what the view cannot speed up.
      const json = response.json.bind(response);
      response.json = async () => {
        const value = await json();
        window.__bench.returned = performance.now();
        return value;
      };
    }
    return response;
  };
};

async function bodyRun(browser, serve, api) {
  const page = await openPage(browser, serve);
  await page.addInitScript(PROBE);
  await page.reload();
  await page.getByText('LOCAL WORKBENCH').waitFor({ timeout: 60000 });
  await page.getByLabel('요청 URL').fill(`${api.url}/big`);
  await page.waitForTimeout(500);
  await page.getByRole('button', { name: '보내기' }).click();
  // Shown: the pretty view's lines are on screen.
  const shownAt = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const check = () => {
          const view = document.querySelector('[aria-label="응답 본문"]');
          if (window.__bench.returned && view && view.textContent.includes('"id": 9007199254740993')) resolve(performance.now());
          else requestAnimationFrame(check);
        };
        check();
      }),
  );
  // Whole: the worker's document replaced the first screen (no progress mark left).
  const wholeAt = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const check = () => (document.querySelector('[aria-label="본문 정리 중"]') ? setTimeout(check, 20) : resolve(performance.now()));
        check();
      }),
  );
  await page.waitForTimeout(1000);
  const { answered, returned, tasks } = await page.evaluate(() => window.__bench);
  // Scroll to the end and back: every frame's duration while doing so.
  const scroll = await page.evaluate(async () => {
    const scroller = document.querySelector('.body-code .cm-scroller');
    const frames = [];
    let last = performance.now();
    for (let i = 1; i <= 30; i++) {
      scroller.scrollTop = (scroller.scrollHeight * i) / 30;
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const now = performance.now();
      frames.push(now - last);
      last = now;
    }
    return { worstFrame: Math.max(...frames), lines: scroller.scrollHeight };
  });
  const longest = Math.max(0, ...tasks.filter((t) => t.start + t.duration >= answered).map((t) => t.duration));
  const after = tasks.filter((t) => t.start + t.duration >= answered).sort((a, b) => b.duration - a.duration);
  console.error(`  long tasks after the answer's head: ${after.slice(0, 6).map((t) => `${Math.round(t.duration)} ms at +${Math.round(t.start - answered)}`).join(', ')}`);
  // The same pretty text in a plain <pre>, in the same page (BENCH_PRE=0 leaves it out).
  const pre = process.env.BENCH_PRE === '0' ? { shown: NaN, longest: NaN } : await page.evaluate(async () => {
    const response = await fetch('/rpc', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${sessionStorage.getItem('corvane-token')}` },
      body: JSON.stringify({ method: 'get_state' }),
    });
    const history = (await response.json()).result.history;
    const got = await fetch('/rpc', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${sessionStorage.getItem('corvane-token')}` },
      body: JSON.stringify({ method: 'get_response', params: { id: history[0].id, textOnly: true } }),
    });
    const start = performance.now();
    const body = (await got.json()).result.body;
    const element = document.createElement('pre');
    element.style.cssText = 'position:fixed;inset:0;overflow:auto;margin:0;background:white;z-index:9999';
    element.textContent = JSON.stringify(JSON.parse(body), null, 2);
    document.body.append(element);
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const shown = performance.now() - start;
    const tasksAfter = window.__bench.tasks.filter((t) => t.start >= start);
    element.remove();
    return { shown, longest: Math.max(0, ...tasksAfter.map((t) => t.duration)) };
  });
  await page.context().close();
  return {
    parsed: returned - answered,
    shown: shownAt - returned,
    fromAnswer: shownAt - answered,
    whole: wholeAt - returned,
    longest,
    worstFrame: scroll.worstFrame,
    pre,
  };
}

async function firstPaint(browser, serve) {
  const page = await openPage(browser, serve);
  const ready = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const check = () => (document.querySelector('.rail') ? resolve(performance.now()) : requestAnimationFrame(check));
        check();
      }),
  );
  const paint = await page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? 0);
  await page.context().close();
  return { paint, ready };
}

async function idleCpu(browser, serve) {
  const page = await openPage(browser, serve);
  await page.getByText('LOCAL WORKBENCH').waitFor();
  await page.waitForTimeout(2000);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const metric = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const before = await metric();
  const wall = 20000;
  await page.waitForTimeout(wall);
  const after = await metric();
  await page.context().close();
  return ((after.TaskDuration - before.TaskDuration) * 1000 * 100) / wall;
}

function bundleSize() {
  const folder = join(dist, 'assets');
  let raw = 0;
  let gzip = 0;
  for (const name of readdirSync(folder).filter((n) => n.endsWith('.js') || n.endsWith('.css'))) {
    const data = readFileSync(join(folder, name));
    raw += statSync(join(folder, name)).size;
    gzip += gzipSync(data, { level: 9 }).length;
  }
  return { raw, gzip };
}

const api = await startApi({ bigBody: bigJson() });
const serve = await startServe();
const browser = await launch();
const ms = (v) => `${Math.round(v)} ms`;
try {
  if (!only || only === 'body') {
    const runs = [];
    for (let i = 0; i < 3; i++) {
      runs.push(await bodyRun(browser, serve, api));
      const r = runs.at(-1);
      console.error(
        `body run ${i + 1}: answer read and parsed ${ms(r.parsed)}, then shown ${ms(r.shown)} (${ms(r.fromAnswer)} from the answer's head), ` +
          `whole ${ms(r.whole)}, longest task ${ms(r.longest)}`,
      );
    }
    const med = (pick) => ms(median(runs.map(pick)));
    console.log(`10 MiB JSON, pretty view shown after get_response returned: median ${med((r) => r.shown)} (runs: ${runs.map((r) => ms(r.shown)).join(', ')})`);
    console.log(`  reading and parsing the answer (10 MB body, JSON-escaped) before that: median ${med((r) => r.parsed)}`);
    console.log(`  from the answer's head to the view: median ${med((r) => r.fromAnswer)}`);
    console.log(`  whole document in place: median ${med((r) => r.whole)}`);
    console.log(`  longest main-thread task: median ${med((r) => r.longest)}; worst frame while scrolling end to end: ${med((r) => r.worstFrame)}`);
    console.log(`  plain <pre> of the same pretty text, from the answer's head: median ${med((r) => r.pre.shown)}, longest task ${med((r) => r.pre.longest)}`);
  }
  if (!only || only === 'start') {
    const paints = [];
    for (let i = 0; i < 5; i++) paints.push(await firstPaint(browser, serve));
    console.log(`first contentful paint: median ${ms(median(paints.map((p) => p.paint)))}; shell on screen: median ${ms(median(paints.map((p) => p.ready)))}`);
  }
  if (!only || only === 'idle') {
    const cpu = await idleCpu(browser, serve);
    console.log(`page at rest (polling only): ${cpu.toFixed(2)}% of one core`);
    const bundle = bundleSize();
    console.log(`script + stylesheet: ${(bundle.raw / 1024).toFixed(0)} KiB, gzip ${(bundle.gzip / 1024).toFixed(0)} KiB`);
  }
} finally {
  await browser.close();
  await serve.close();
  await api.close();
}
