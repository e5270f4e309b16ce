// Where the page spends its main-thread time while it shows a large JSON
// response or starts up, from a Chromium CPU profile taken over CDP:
//   node bench/ui/profile.mjs [corvane executable] [body|start|rest]
// prints the functions with the most self time (and their script position),
// then every long stretch of work with what filled it.
if (process.argv[2]) process.env.CORVANE_EXECUTABLE = process.argv[2];
const what = process.argv[3] ?? 'body';
const { launch, openPage, startApi, startServe } = await import('../../tests/ui/harness.mjs');
const { bigJson } = await import('./big.mjs');

const frameKey = (f) => `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber}:${f.columnNumber}`;

function summarise(profile, top = 25) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  const dt = profile.timeDeltas;
  for (let i = 0; i < profile.samples.length; i++) {
    const key = frameKey(byId.get(profile.samples[i]).callFrame);
    self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000);
  }
  const total = [...self.values()].reduce((a, b) => a + b, 0);
  console.log(`sampled ${Math.round(total)} ms`);
  for (const [key, ms] of [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, top)) {
    console.log(`${String(Math.round(ms)).padStart(7)} ms  ${key}`);
  }
}

// The stretches of main-thread work without an idle sample between them
// (about the page's tasks) longer than `atLeast` ms, each with the functions
// that took most of it, self time and the outermost script frame.
function longStretches(profile, atLeast = 100) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const outer = (id) => {
    let best = null;
    for (let at = id; at !== undefined; at = parent.get(at)) {
      const f = byId.get(at).callFrame;
      if (f.url) best = f;
    }
    return best ? frameKey(best) : frameKey(byId.get(id).callFrame);
  };
  let time = profile.startTime;
  let stretch = null;
  const found = [];
  const close = () => {
    if (stretch && stretch.end - stretch.start >= atLeast * 1000) found.push(stretch);
    stretch = null;
  };
  for (let i = 0; i < profile.samples.length; i++) {
    time += profile.timeDeltas[i] ?? 0;
    const node = byId.get(profile.samples[i]);
    if (node.callFrame.functionName === '(idle)') {
      close();
      continue;
    }
    stretch ??= { start: time, end: time, self: new Map(), outer: new Map() };
    const ms = (profile.timeDeltas[i + 1] ?? 0) / 1000;
    stretch.end = time;
    const key = frameKey(node.callFrame);
    stretch.self.set(key, (stretch.self.get(key) ?? 0) + ms);
    const o = outer(node.id);
    stretch.outer.set(o, (stretch.outer.get(o) ?? 0) + ms);
  }
  close();
  const head = (map) => [...map.entries()].sort((a, b) => b[1] - a[1]).slice(0, 4).map(([k, v]) => `${Math.round(v)} ${k}`).join('; ');
  for (const s of found) {
    console.log(`stretch at ${Math.round((s.start - profile.startTime) / 1000)} ms, ${Math.round((s.end - s.start) / 1000)} ms`);
    console.log(`   self: ${head(s.self)}`);
    console.log(`   from: ${head(s.outer)}`);
  }
}

const api = await startApi({ bigBody: bigJson() });
const serve = await startServe();
const browser = await launch();
try {
  const page = await openPage(browser, serve);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  if (what === 'rest') {
    // Twenty seconds of the shell at rest, after start-up settled.
    await page.locator('.rail').waitFor({ timeout: 60000 });
    await page.waitForTimeout(3000);
    await cdp.send('Profiler.start');
    await page.waitForTimeout(20000);
  } else if (what === 'start') {
    await cdp.send('Profiler.start');
    await page.reload();
    await page.locator('.rail').waitFor();
  } else {
    await page.getByText('LOCAL WORKBENCH').waitFor({ timeout: 60000 });
    await page.getByLabel('요청 URL').fill(`${api.url}/big`);
    await page.waitForTimeout(500);
    await cdp.send('Profiler.start');
    await page.getByRole('button', { name: '보내기' }).click();
    await page.getByText('"id": 9007199254740993').first().waitFor({ timeout: 60000 });
    await page.waitForTimeout(1500);
  }
  const { profile } = await cdp.send('Profiler.stop');
  summarise(profile);
  longStretches(profile);
} finally {
  await browser.close();
  await serve.close();
  await api.close();
}
