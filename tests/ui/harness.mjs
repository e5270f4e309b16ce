// What the browser tests and the UI benchmark share: a loopback API, a
// `corvane serve` on a fresh root and data folder, and Debian's Chromium
// driven by playwright-core (never a downloaded browser).
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

// The pinned packages come from `npm ci --ignore-scripts` in tests/ui (the test command runs it).
async function need(name) {
  try {
    return await import(name);
  } catch {
    throw new Error(`${name} is missing: run "npm ci --ignore-scripts" in tests/ui`);
  }
}
const { chromium } = await need('playwright-core');
const { WebSocketServer } = await need('ws');

export const CHROMIUM = '/usr/bin/chromium';
export const executable =
  process.env.CORVANE_EXECUTABLE ?? new URL('../../build/corvane', import.meta.url).pathname;
export const artifacts = process.env.CORVANE_UI_ARTIFACTS ?? join(tmpdir(), 'corvane-ui-artifacts');

// A 1×1 PNG, for the image response.
const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

// The loopback API: JSON with big literals, plain text, an image, a large
// JSON body and a WebSocket echo at /ws.
export async function startApi({ bigBody } = {}) {
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      if (path === '/json') {
        res.setHeader('Content-Type', 'application/json');
        res.end('{"id":12345678901234567890,"price":1.0,"name":"책","header":' + JSON.stringify(req.headers['x-trace'] ?? '') + '}');
      } else if (path === '/text') {
        res.setHeader('Content-Type', 'text/plain; charset=utf-8');
        res.end('plain {not json');
      } else if (path === '/image') {
        res.setHeader('Content-Type', 'image/png');
        res.end(PIXEL);
      } else if (path === '/big') {
        res.setHeader('Content-Type', 'application/json');
        res.end(bigBody ?? '[]');
      } else {
        res.statusCode = 404;
        res.end('{"error":"not found"}');
      }
    });
  });
  const sockets = new WebSocketServer({ server, path: '/ws' });
  sockets.on('connection', (socket) => {
    socket.send('hello');
    socket.on('message', (data) => socket.send(`echo:${data}`));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => { sockets.close(); server.closeAllConnections(); server.close(resolve); }),
  };
}

// `corvane serve` on a fresh root; resolves once it printed its start line.
export async function startServe() {
  if (!existsSync(executable)) throw new Error(`corvane executable not found: ${executable}`);
  const top = mkdtempSync(join(tmpdir(), 'corvane-ui-'));
  const root = join(top, 'root');
  mkdirSync(root);
  const env = { ...process.env, CORVANE_USER_DATA: join(top, 'user') };
  for (const name of ['CORVANE_SERVER_TOKEN', 'http_proxy', 'HTTP_PROXY', 'https_proxy', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY']) delete env[name];
  const child = spawn(executable, ['serve', '--root', root, '--port', '0'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`serve exited with ${code}`)));
  });
  const started = JSON.parse(line);
  return {
    url: started.url,
    token: readFileSync(started.tokenFile, 'utf8'),
    root,
    close: async () => {
      child.kill('SIGINT');
      await new Promise((resolve) => child.once('exit', resolve));
      rmSync(top, { recursive: true, force: true });
    },
  };
}

export async function launch() {
  if (!existsSync(CHROMIUM)) throw new Error(`Chromium not found at ${CHROMIUM}`);
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--proxy-server=direct://', '--proxy-bypass-list=*'] });
}

// A page already holding the token in its session storage, opened on the shell.
export async function openPage(browser, serve, { width = 1460, height = 960, colorScheme = 'light', token = serve.token } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, colorScheme, locale: 'ko-KR' });
  await context.addInitScript((value) => {
    if (!sessionStorage.getItem('corvane-token')) sessionStorage.setItem('corvane-token', value);
  }, token);
  const page = await context.newPage();
  await page.goto(serve.url);
  return page;
}

export async function rpc(serve, method, params = {}) {
  const response = await fetch(`${serve.url}/rpc`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${serve.token}` },
    body: JSON.stringify({ method, params }),
  });
  const body = await response.json();
  if (body.error) throw new Error(body.error);
  return body.result;
}
