// The documentation folder in Debian's Chromium, served by a plain loopback
// static server: the viewer renders every operation (a name holding
// "</script>" included) and "Try it out" reaches a loopback API through CORS.
// A screenshot lands in CORVANE_APIDOCS_ARTIFACTS.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { after, before, test } from 'node:test';
import { artifacts, exportDocs, request, requireModules, tempFolder, writeWorkspace } from './harness.mjs';

requireModules();
const { chromium } = await import('playwright-core');
const CHROMIUM = '/usr/bin/chromium';

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json' };

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`)));
}

// Any static web server: files of `folder` by path, nothing else.
function staticServer(folder) {
  return createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^\/+/, '') || 'index.html';
    const file = join(folder, path);
    if (!file.startsWith(folder) || !existsSync(file) || !statSync(file).isFile()) {
      res.statusCode = 404;
      res.end();
      return;
    }
    res.setHeader('Content-Type', TYPES[extname(file)] ?? 'application/octet-stream');
    res.end(readFileSync(file));
  });
}

// The API the documentation describes, open to any origin.
function apiServer(seen) {
  return createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.setHeader('Access-Control-Allow-Headers', '*');
    res.setHeader('Access-Control-Allow-Methods', 'GET, POST, OPTIONS');
    if (req.method === 'OPTIONS') {
      res.statusCode = 204;
      res.end();
      return;
    }
    seen.push(`${req.method} ${req.url}`);
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify({ id: req.url.split('/').pop(), title: '코르반 안내서' }));
  });
}

let api;
let site;
let browser;
let report;
const seen = [];

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  api = apiServer(seen);
  const apiUrl = await listen(api);
  const top = tempFolder('corvane-apidocs-browser-');
  writeWorkspace(join(top, 'ws'), {
    schema: 1, id: 'browser-ws', name: '브라우저 문서', scriptsEnabled: false,
    globals: [{ key: 'baseUrl', value: apiUrl }, { key: 'bookId', value: '42' }],
    requests: [
      request('get-book', { name: '도서 상세', url: '{{baseUrl}}/books/:bookId' }),
      request('add-book', {
        name: '</script><script>window.injected = 1</script>', method: 'POST', url: '{{baseUrl}}/books',
        body: { mode: 'json', text: '{"title": "새 책", "price": 9.5}', fields: [], query: '', variables: '{}' },
      }),
      request('remove-book', { name: '도서 삭제', method: 'DELETE', url: '{{baseUrl}}/books/{{id}}' }),
    ],
  });
  report = exportDocs(join(top, 'ws'), join(top, 'docs'));
  site = staticServer(join(top, 'docs'));
  site.url = await listen(site);
  if (!existsSync(CHROMIUM)) throw new Error(`Chromium not found at ${CHROMIUM}`);
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--proxy-server=direct://', '--proxy-bypass-list=*'] });
});

after(async () => {
  await browser?.close();
  for (const server of [site, api]) {
    server?.closeAllConnections();
    await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  }
});

test('the viewer renders every operation and Try it out reaches the API', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
  const failures = [];
  page.on('pageerror', (error) => failures.push(String(error)));
  await page.goto(`${site.url}/index.html`);
  await page.locator('.opblock').first().waitFor({ timeout: 60_000 });
  assert.equal(await page.locator('.opblock').count(), report.operations);
  assert.equal(report.operations, 3);
  // Both templates of /books/{…} share one path item, named as first spelled.
  assert.equal(await page.locator('.opblock-summary-path[data-path="/books/{bookId}"]').count(), 2);
  await page.getByText('</script><script>window.injected = 1</script>').waitFor();
  assert.equal(await page.evaluate(() => window.injected), undefined);
  assert.match(await page.locator('aside.api-note').innerText(), /Swagger UI 5\.34\.0/);

  const operation = page.locator('.opblock-get');
  await operation.locator('.opblock-summary').click();
  await operation.getByRole('button', { name: 'Try it out' }).click();
  const input = operation.locator('tr[data-param-name="bookId"] input');
  await input.fill('42');
  await operation.getByRole('button', { name: 'Execute' }).click();
  const status = operation.locator('.live-responses-table tr.response .response-col_status').first();
  await status.waitFor({ timeout: 30_000 });
  assert.equal((await status.innerText()).trim(), '200');
  assert.match(await operation.locator('.live-responses-table').innerText(), /코르반 안내서/);
  assert.deepEqual(seen, ['GET /books/42']);
  await page.screenshot({ path: join(artifacts, 'docs-try-it-out.png'), fullPage: true });
  assert.deepEqual(failures, []);
});
