// Round trip of a Postman collection through Corvane and back:
//   1. the page's importer (bundled from frontend/src/importers) converts the
//      collection and separates its private values;
//   2. `corvane serve` takes the result with import_workspace (private values
//      into the real credential store) and saves the workspace folder;
//   3. `corvane run` runs the folder against a loopback API server;
//   4. the page's exporter turns the workspace back into a Postman collection,
//      which newman runs against the same server with the private values as
//      its environment.
// Both runs must send the same requests and get the same answers, and no
// private value may appear in the shared files or the exported collection.
//
// Run under tests/keyring/run-under-keyring.sh keyring (a private gnome-keyring);
// CORVANE_EXECUTABLE names the built program.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';

const here = new URL('.', import.meta.url).pathname;
const frontend = join(here, '..', '..', 'frontend');
const executable = process.env.CORVANE_EXECUTABLE ?? join(here, '..', '..', 'build', 'corvane');
const top = mkdtempSync(join(tmpdir(), 'corvane-importers-'));

// The values planted in the collection; none may reach a shared file.
const PLANTED = ['rt-bearer-7Hq2', 'rt-apikey-K9s1', 'rt-body-pw-3Lm8', 'rt-basic-pw-5Vn0', 'rt-card-tok-2Wd6', 'rt-cookie-8Pz4', 'rt-query-tok-6Xc3'];

// The API: answers 2xx only when a request carries what the collection says.
function checkRequest(req, url, body) {
  const auth = req.headers.authorization ?? '';
  const bearer = auth === 'Bearer rt-bearer-7Hq2';
  const basic = auth === `Basic ${Buffer.from('rt-user:rt-basic-pw-5Vn0').toString('base64')}`;
  const q = url.searchParams;
  const route = `${req.method} ${url.pathname}`;
  switch (route) {
    case 'GET /books':
      return bearer && q.get('limit') === '10' && q.get('shelf') === 'fiction' && !q.has('debug') ? 200 : 401;
    case 'GET /books/42':
      return req.headers['x-shop-key'] === 'rt-apikey-K9s1' && auth === '' ? 200 : 403;
    case 'POST /books/42/reviews':
      return bearer && body === '{"bookId": 42, "stars": 5, "ratio": 1.0, "big": 12345678901234567890, "password": "rt-body-pw-3Lm8"}' ? 201 : 400;
    case 'POST /orders': {
      const form = new URLSearchParams(body);
      const ok = form.get('isbn') === '978-0441013593' && form.get('note') === 'gift wrap & card' && form.get('card_token') === 'rt-card-tok-2Wd6';
      return basic && ok ? 201 : 400;
    }
    case 'GET /me':
      return basic && req.headers.cookie === 'session=rt-cookie-8Pz4' ? 200 : 401;
    case 'PUT /settings':
      return auth === '' && q.get('token') === 'rt-query-tok-6Xc3' && q.get('lang') === 'ko' && body === 'theme=dark' ? 204 : 400;
    case 'POST /graphql': {
      let parsed = null;
      try {
        parsed = JSON.parse(body);
      } catch {}
      return basic && parsed?.query === 'query($q: String!) { search(q: $q) { id } }' && parsed?.variables?.q === 'dune' ? 200 : 400;
    }
    default:
      return 404;
  }
}

// What both runs must agree on, per request.
function record(req, url, body, status) {
  const type = (req.headers['content-type'] ?? '').split(';')[0].trim();
  let content = body;
  // Form fields by name: Corvane writes them in byte order of their names,
  // newman in the order of the list; servers read them by name.
  if (type === 'application/x-www-form-urlencoded') content = [...new URLSearchParams(body)].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  else if (type === 'application/json' && url.pathname === '/graphql') content = JSON.parse(body);
  return {
    route: `${req.method} ${url.pathname}`,
    query: [...url.searchParams].sort(),
    authorization: req.headers.authorization ?? '',
    shopKey: req.headers['x-shop-key'] ?? '',
    cookie: req.headers.cookie ?? '',
    type,
    content,
    status,
  };
}

let api;
let seen = [];

async function startApi() {
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const url = new URL(req.url, 'http://127.0.0.1');
      const body = Buffer.concat(chunks).toString('utf8');
      const status = checkRequest(req, url, body);
      seen.push(record(req, url, body, status));
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(status === 204 ? undefined : JSON.stringify({ ok: status < 300 }));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, base: `http://127.0.0.1:${server.address().port}` };
}

// The importers as one ES module, bundled with the esbuild that Vite ships.
function bundleImporters() {
  const out = join(top, 'importers.mjs');
  const esbuild = join(frontend, 'node_modules', '.bin', 'esbuild');
  const built = spawnSync(esbuild, [join(frontend, 'src', 'importers', 'index.ts'), '--bundle', '--format=esm', '--platform=browser', `--outfile=${out}`, '--log-level=warning'], { encoding: 'utf8' });
  assert.equal(built.status, 0, built.stderr);
  return import(out);
}

async function startServe(root, userData) {
  const env = { ...process.env, CORVANE_USER_DATA: userData };
  for (const name of ['CORVANE_SERVER_TOKEN', 'http_proxy', 'HTTP_PROXY', 'https_proxy', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY']) delete env[name];
  const child = spawn(executable, ['serve', '--root', root, '--port', '0'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`serve exited with ${code}`)));
  });
  const started = JSON.parse(line);
  const token = readFileSync(started.tokenFile, 'utf8');
  return {
    async rpc(method, params) {
      const response = await fetch(`${started.url}/rpc`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
        body: JSON.stringify({ method, params }),
      });
      const answer = await response.json();
      if (answer.error) throw new Error(`${method}: ${answer.error}`);
      return answer.result;
    },
    async close() {
      child.kill('SIGINT');
      await new Promise((resolve) => child.once('exit', resolve));
    },
  };
}

function runNewman(newman, collection, secrets) {
  return new Promise((resolve, reject) => {
    newman.run(
      {
        collection,
        environment: { name: 'private values', values: secrets.map((s) => ({ key: s.key, value: s.value, enabled: true })) },
        reporters: [],
        timeoutRequest: 10000,
      },
      (error, summary) => (error ? reject(error) : resolve(summary)),
    );
  });
}

function filesUnder(folder) {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

const byRoute = (a, b) => a.route.localeCompare(b.route);

before(async () => {
  assert.ok(existsSync(executable), `corvane executable not found: ${executable}`);
  assert.ok(existsSync(join(here, 'node_modules', 'newman')), 'tests/importers/node_modules is missing: run "npm ci --ignore-scripts" in tests/importers');
  api = await startApi();
});

after(async () => {
  api?.server.closeAllConnections();
  await new Promise((resolve) => api?.server.close(resolve) ?? resolve());
  rmSync(top, { recursive: true, force: true });
});

// Runs a program to its end without blocking this process's event loop (the
// loopback API lives here); answers {status, stdout, stderr}.
function runProgram(file, args, options) {
  return new Promise((resolve, reject) => {
    const child = spawn(file, args, { env: options.env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (chunk) => (stdout += chunk));
    child.stderr.setEncoding('utf8').on('data', (chunk) => (stderr += chunk));
    child.on('error', reject);
    child.on('close', (status) => resolve({ status, stdout, stderr }));
  });
}

test('a Postman collection runs the same in Corvane and, exported again, in newman', { timeout: 240_000 }, async () => {
  const importers = await bundleImporters();
  const newman = (await import('newman')).default;
  const text = readFileSync(join(here, 'fixtures', 'roundtrip.postman_collection.json'), 'utf8').replace('http://127.0.0.1:PORT', api.base);

  // 1. Import in the page.
  const result = importers.convertImport(text, { name: 'roundtrip.postman_collection.json' });
  assert.equal(result.report.converted, 7);
  const shared = JSON.stringify(result.workspace);
  for (const value of PLANTED) {
    assert.ok(!shared.includes(value), `${value} left in the workspace`);
    // A private header keeps its whole value (a cookie header: "session=<value>").
    assert.ok(result.secrets.some((s) => s.value.includes(value)), `${value} missing from the secrets`);
  }
  const call = importers.importCall(result);
  assert.equal(call.method, 'import_workspace');

  // 2. Into the core, private values into the credential store, then saved.
  const root = join(top, 'root');
  const userData = join(top, 'user');
  mkdirSync(root);
  const serve = await startServe(root, userData);
  let held;
  try {
    const snapshot = await serve.rpc(call.method, call.params);
    held = snapshot.workspace;
    assert.deepEqual(new Set(snapshot.secretNames.map((n) => n.key)), new Set(result.secrets.map((s) => s.key)));
    await serve.rpc('save_workspace', { directory: join(root, 'shop') });
  } finally {
    await serve.close();
  }
  for (const file of filesUnder(join(root, 'shop'))) {
    const content = readFileSync(file, 'utf8');
    for (const value of PLANTED) assert.ok(!content.includes(value), `${value} written to ${file}`);
  }

  // 3. `corvane run` with the private values the import stored.
  seen = [];
  // Asynchronous: the loopback API answers from this very process.
  const run = await runProgram(
    executable,
    ['run', '--workspace', join(root, 'shop'), '--data-dir', join(top, 'run-data'), '--secrets-index', join(userData, 'web-service', 'secret-index.json'), '--timeout', '2m'],
    { encoding: 'utf8', env: { ...process.env, CORVANE_USER_DATA: userData, http_proxy: '', HTTP_PROXY: '' } },
  );
  assert.equal(run.status, 0, `corvane run: ${run.stderr}\n${run.stdout}`);
  const job = JSON.parse(run.stdout);
  assert.equal(job.results.length, 7);
  const corvaneSeen = [...seen].sort(byRoute);
  assert.ok(corvaneSeen.every((r) => r.status < 300), JSON.stringify(corvaneSeen.filter((r) => r.status >= 300), null, 2));

  // 4. Exported again and run by newman with the same private values.
  const exported = importers.exportPostman(held);
  assert.equal(exported.report.converted, 7);
  const exportedText = JSON.stringify(importers.postmanFiles(exported));
  for (const value of PLANTED) assert.ok(!exportedText.includes(value), `${value} in the export`);
  seen = [];
  const summary = await runNewman(newman, exported.collection, result.secrets);
  assert.deepEqual(summary.run.failures.map((f) => f.error?.message), []);
  assert.equal(summary.run.executions.length, 7);
  const newmanSeen = [...seen].sort(byRoute);

  assert.deepEqual(newmanSeen, corvaneSeen);
  assert.deepEqual(
    summary.run.executions.map((e) => e.response.code).sort(),
    job.results.map((r) => r.status).sort(),
  );
});
