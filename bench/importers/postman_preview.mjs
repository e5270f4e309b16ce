// How long the import dialog's preview takes for a large Postman collection in
// Chromium: a generated v2.1 collection of 2000 requests (about 10 MB: folders,
// auth, headers, JSON bodies with private fields, examples, scripts) converted
// by the page's importer (bundled from frontend/src/importers) inside a page,
// plus the report text the preview shows. The target is under 1 s.
//
//   node bench/importers/postman_preview.mjs [--runs 7] [--requests 2000]
//
// Needs frontend/node_modules (esbuild) and tests/ui/node_modules
// (playwright-core); Chromium is Debian's /usr/bin/chromium. Prints one JSON
// line with every run, the median and the load average.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';

const root = new URL('../..', import.meta.url).pathname;
const { values: options } = parseArgs({ options: { runs: { type: 'string', default: '7' }, requests: { type: 'string', default: '2000' } } });
const RUNS = Number(options.runs);
const REQUESTS = Number(options.requests);

// A collection shaped like a large real one: 20 folders of requests.
function collection(count) {
  const folders = [];
  const perFolder = Math.ceil(count / 20);
  const filler = 'Lorem ipsum dolor sit amet, consectetur adipiscing elit. '.repeat(12);
  for (let f = 0; f < 20; f++) {
    const items = [];
    for (let i = 0; i < perFolder && f * perFolder + i < count; i++) {
      const n = f * perFolder + i;
      const body = JSON.stringify(
        { id: n, sku: `SKU-${n}`, amount: 12345678901234567890, price: 1.0, note: filler, owner: n % 4 === 0 ? { password: `bench-pw-${n}` } : { name: `owner-${n}` }, tags: ['a', 'b', 'c'] },
        null,
        2,
      ).replace('12345678901234567890.0', '12345678901234567890');
      items.push({
        name: `Request ${n}`,
        event: [{ listen: 'test', script: { exec: [`pm.test('ok ${n}', () => pm.response.to.have.status(200));`, `pm.environment.set('lastId', pm.response.json().id);`] } }],
        request: {
          method: n % 3 === 0 ? 'GET' : 'POST',
          header: [
            { key: 'Accept', value: 'application/json' },
            { key: 'Content-Type', value: 'application/json' },
            { key: 'X-Request-Id', value: `{{$guid}}` },
            { key: 'X-Api-Key', value: '{{apiKey}}' },
            { key: 'X-Trace', value: `trace-${n}` },
          ],
          url: {
            raw: `{{baseUrl}}/v1/items/:itemId?page=${n}&size=50`,
            host: ['{{baseUrl}}'],
            path: ['v1', 'items', ':itemId'],
            query: [{ key: 'page', value: String(n) }, { key: 'size', value: '50' }],
            variable: [{ key: 'itemId', value: String(n) }],
          },
          body: n % 3 === 0 ? undefined : { mode: 'raw', raw: body, options: { raw: { language: 'json' } } },
          description: `Item ${n}. ${filler}`,
        },
        response: [
          { name: 'OK', code: 200, header: [{ key: 'Content-Type', value: 'application/json' }], body },
        ],
      });
    }
    folders.push({
      name: `Folder ${f}`,
      auth: { type: 'bearer', bearer: [{ key: 'token', value: `folder-bearer-${f}`, type: 'string' }] },
      item: items,
    });
  }
  return {
    info: { name: 'Bench collection', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
    variable: [{ key: 'baseUrl', value: 'https://api.bench.test' }, { key: 'client_secret', value: 'bench-client-secret' }],
    item: folders,
  };
}

function bundle(dir) {
  const out = join(dir, 'importers.js');
  const esbuild = join(root, 'frontend', 'node_modules', '.bin', 'esbuild');
  const built = spawnSync(esbuild, [join(root, 'frontend', 'src', 'importers', 'index.ts'), '--bundle', '--format=iife', '--global-name=Importers', '--platform=browser', '--minify', `--outfile=${out}`, '--log-level=warning'], { encoding: 'utf8' });
  if (built.status !== 0) throw new Error(built.stderr);
  return readFileSync(out, 'utf8');
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

// The same bundle in this Node process, timed in CPU time as well as wall
// time: on a busy machine the CPU figure shows the work itself.
async function nodeFigures(dir, text) {
  const out = join(dir, 'importers.mjs');
  const esbuild = join(root, 'frontend', 'node_modules', '.bin', 'esbuild');
  const built = spawnSync(esbuild, [join(root, 'frontend', 'src', 'importers', 'index.ts'), '--bundle', '--format=esm', '--platform=browser', `--outfile=${out}`, '--log-level=warning'], { encoding: 'utf8' });
  if (built.status !== 0) throw new Error(built.stderr);
  const { convertImport } = await import(out);
  const wall = [];
  const cpu = [];
  for (let i = 0; i < RUNS; i++) {
    const started = performance.now();
    const usage = process.cpuUsage();
    const result = convertImport(text, { name: 'bench.postman_collection.json' });
    JSON.stringify(result.report, null, 2);
    const used = process.cpuUsage(usage);
    wall.push(performance.now() - started);
    cpu.push((used.user + used.system) / 1000);
  }
  return { wallMs: Math.round(median(wall)), cpuMs: Math.round(median(cpu)) };
}

const dir = mkdtempSync(join(tmpdir(), 'corvane-bench-importers-'));
const script = bundle(dir);
const text = JSON.stringify(collection(REQUESTS), null, 2);
const page = `<!doctype html><meta charset="utf-8"><title>bench</title><script src="/importers.js"></script>`;
const server = createServer((req, res) => {
  if (req.url === '/importers.js') res.writeHead(200, { 'Content-Type': 'text/javascript' }).end(script);
  else if (req.url === '/collection.json') res.writeHead(200, { 'Content-Type': 'application/json' }).end(text);
  else res.writeHead(200, { 'Content-Type': 'text/html' }).end(page);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}`;

const require = createRequire(join(root, 'tests', 'ui', 'package.json'));
const { chromium } = require('playwright-core');
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--proxy-server=direct://', '--proxy-bypass-list=*'] });
try {
  const tab = await browser.newPage();
  await tab.goto(base);
  await tab.evaluate(async () => {
    window.benchText = await (await fetch('/collection.json')).text();
  });
  const runs = [];
  let summary = null;
  for (let i = 0; i < RUNS; i++) {
    const figures = await tab.evaluate(() => {
      const started = performance.now();
      const result = window.Importers.convertImport(window.benchText, { name: 'bench.postman_collection.json' });
      const converted = performance.now();
      const shown = JSON.stringify(result.report, null, 2);
      const done = performance.now();
      return {
        ms: done - started,
        convertMs: converted - started,
        reportMs: done - converted,
        requests: result.report.converted,
        secrets: result.secrets.length,
        issues: result.report.issues.length,
        reportChars: shown.length,
      };
    });
    runs.push(figures.ms);
    summary = figures;
  }
  console.log(
    JSON.stringify({
      bench: 'postman import preview in Chromium',
      requests: summary.requests,
      megabytes: +(Buffer.byteLength(text) / 1048576).toFixed(2),
      secrets: summary.secrets,
      issues: summary.issues,
      runsMs: runs.map((ms) => Math.round(ms)),
      medianMs: Math.round(median(runs)),
      lastSplitMs: { convert: Math.round(summary.convertMs), report: Math.round(summary.reportMs) },
      targetMs: 1000,
      nodeMedian: await nodeFigures(dir, text),
      loadAverage: loadavg().map((l) => +l.toFixed(2)),
    }),
  );
} finally {
  await browser.close();
  server.close();
  rmSync(dir, { recursive: true, force: true });
}
