// Where the page spends its main-thread time while it shows a large JSON
// response or starts up, from a Chromium CPU profile taken over CDP:
//   node bench/ui/profile.mjs [corvane executable] [body|start]
// prints the functions with the most self time (and their script position).
if (process.argv[2]) process.env.CORVANE_EXECUTABLE = process.argv[2];
const what = process.argv[3] ?? 'body';
const { launch, openPage, startApi, startServe } = await import('../../tests/ui/harness.mjs');
const { bigJson } = await import('./big.mjs');

function summarise(profile, top = 25) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  const dt = profile.timeDeltas;
  for (let i = 0; i < profile.samples.length; i++) {
    const node = byId.get(profile.samples[i]);
    const f = node.callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber}:${f.columnNumber}`;
    self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000);
  }
  const total = [...self.values()].reduce((a, b) => a + b, 0);
  console.log(`sampled ${Math.round(total)} ms`);
  for (const [key, ms] of [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, top)) {
    console.log(`${String(Math.round(ms)).padStart(7)} ms  ${key}`);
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
  if (what === 'start') {
    await cdp.send('Profiler.start');
    await page.reload();
    await page.locator('.rail').waitFor();
  } else {
    await page.getByText('LOCAL WORKBENCH').waitFor({ timeout: 15000 });
    await page.getByLabel('요청 URL').fill(`${api.url}/big`);
    await page.waitForTimeout(500);
    await cdp.send('Profiler.start');
    await page.getByRole('button', { name: '보내기' }).click();
    await page.getByText('"id": 9007199254740993').first().waitFor({ timeout: 60000 });
    await page.waitForTimeout(1500);
  }
  const { profile } = await cdp.send('Profiler.stop');
  summarise(profile);
} finally {
  await browser.close();
  await serve.close();
  await api.close();
}
