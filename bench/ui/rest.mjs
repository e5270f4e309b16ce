// What the shell does at rest, from a Chromium trace of its main thread:
//   node bench/ui/rest.mjs [corvane executable] [big]
// prints the running animations, the main thread's tasks over REST_SECONDS
// (10 unless told) grouped by what started them (timers, network, garbage
// collection, frames), and how many frames were drawn. With "big" a 10 MiB
// JSON response is shown first and left REST_SETTLE seconds (6 unless told):
// the collector's cycles after it show up in a short settle.
if (process.argv[2]) process.env.CORVANE_EXECUTABLE = process.argv[2];
const { launch, openPage, startApi, startServe } = await import('../../tests/ui/harness.mjs');
const { bigJson } = await import('./big.mjs');
const withBody = process.argv[3] === 'big';

const api = withBody ? await startApi({ bigBody: bigJson() }) : null;
const serve = await startServe();
const browser = await launch();
try {
  const page = await openPage(browser, serve);
  await page.locator('.rail').waitFor({ timeout: 60000 });
  if (api) {
    await page.getByLabel('요청 URL').fill(`${api.url}/big`);
    await page.waitForTimeout(500);
    await page.getByRole('button', { name: '보내기' }).click();
    await page.getByText('"id": 9007199254740993').first().waitFor({ timeout: 60000 });
    await page.locator('[aria-label="본문 정리 중"]').waitFor({ state: 'detached', timeout: 60000 });
    await page.waitForTimeout(Number(process.env.REST_SETTLE ?? 6) * 1000);
  }
  await page.waitForTimeout(4000);
  const animations = await page.evaluate(() =>
    document.getAnimations().map((a) => `${a.constructor.name} ${a.animationName ?? ''} on ${a.effect?.target?.className ?? '?'}`),
  );
  console.log(`running animations: ${animations.length ? animations.join('; ') : 'none'}`);
  await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'toplevel', 'v8', 'blink.gc'] });
  const wall = Number(process.env.REST_SECONDS ?? 10) * 1000;
  await page.waitForTimeout(wall);
  const trace = JSON.parse((await browser.stopTracing()).toString());
  const events = trace.traceEvents ?? trace;
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain' && events.some((t) => t.pid === e.pid && t.name === 'TimerFire'));
  const own = events.filter((e) => main && e.pid === main.pid && e.tid === main.tid && e.ph === 'X');
  const tasks = own.filter((e) => e.name === 'ThreadControllerImpl::RunTask');
  const groups = new Map();
  for (const task of tasks) {
    const inner = own.filter((e) => e.ts >= task.ts && e.ts < task.ts + task.dur && e !== task);
    const kind =
      inner.find((e) => ['TimerFire', 'FireAnimationFrame', 'ResourceReceiveResponse', 'EventDispatch', 'FunctionCall', 'UpdateLayoutTree', 'Paint', 'RunMicrotasks'].includes(e.name))?.name ??
      inner.sort((a, b) => b.dur - a.dur)[0]?.name ??
      `(${task.args?.src_func ?? task.args?.src_file ?? 'browser internal'})`;
    const g = groups.get(kind) ?? { count: 0, us: 0 };
    g.count++;
    g.us += task.dur;
    groups.set(kind, g);
  }
  const total = tasks.reduce((a, t) => a + t.dur, 0);
  console.log(`main-thread tasks in ${wall / 1000} s: ${tasks.length}, ${(total / 1000).toFixed(1)} ms (${((total / 10 / wall)).toFixed(2)}% of a core)`);
  for (const [kind, g] of [...groups.entries()].sort((a, b) => b[1].us - a[1].us)) {
    console.log(`  ${kind}: ${g.count} tasks, ${(g.us / 1000).toFixed(1)} ms`);
  }
  const frames = own.filter((e) => e.name === 'BeginMainThreadFrame' || e.name === 'Paint').length;
  console.log(`frames begun or painted on the main thread: ${frames}`);
  await page.context().close();
} finally {
  await browser.close();
  await serve.close();
  await api?.close();
}
