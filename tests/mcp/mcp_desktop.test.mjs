// The official MCP TypeScript SDK client spawning `corvane mcp` with no
// application running: the first tool call starts the real desktop window
// (GTK and WebKit on a virtual screen of the test's own, Xvfb) through
// CORVANE_EXECUTABLE, reads and edits its workspace, and the edit shows in
// the window's page. The window runs in automation mode so that the test can
// look into its page and answer its quit question; it ends the way an
// installer ends it, with `corvane maintenance`.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, openSync, readFileSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const executable = process.env.CORVANE_EXECUTABLE ?? new URL('../../build/corvane', import.meta.url).pathname;
const desktopModule = join(dirname(executable), 'libcorvane-desktop.so');
const xvfb = '/usr/bin/Xvfb';
const top = mkdtempSync(join(tmpdir(), 'corvane-mcp-desktop-'));
const data = join(top, 'data');
const skip = !existsSync(desktopModule) || !existsSync(xvfb)
  ? 'needs the desktop module beside the executable and Xvfb' : false;
let screen;
let display;

function appEnv() {
  const env = {
    ...process.env,
    DISPLAY: display,
    CORVANE_USER_DATA: data,
    CORVANE_EXECUTABLE: executable,
    CORVANE_TEST_MODE: '1',
    // The web process sandbox needs user namespaces that a container may not grant.
    WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1',
  };
  for (const name of ['WAYLAND_DISPLAY', 'http_proxy', 'HTTP_PROXY', 'https_proxy', 'HTTPS_PROXY']) delete env[name];
  return env;
}

function rpc(method, params = {}) {
  const out = spawnSync(executable, ['rpc', '--no-start', '--data-dir', data, '--method', method, '--params', JSON.stringify(params)],
    { env: appEnv(), encoding: 'utf8', timeout: 60000 });
  assert.equal(out.status, 0, `${method}: ${out.stderr}`);
  return JSON.parse(out.stdout);
}

// Running, and not a zombie waiting for a parent that left (the window was
// started by the mcp process, which has ended by then).
function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

async function eventually(condition, ms) {
  const until = Date.now() + ms;
  for (;;) {
    const value = await condition();
    if (value || Date.now() > until) return value;
    await new Promise((r) => setTimeout(r, 250));
  }
}

before(async () => {
  if (skip) return;
  // Xvfb tells its display number on descriptor 3 once it accepts clients.
  const log = openSync(join(top, 'xvfb.log'), 'a');
  screen = spawn(xvfb, ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', log, log, 'pipe'] });
  display = await new Promise((resolve, reject) => {
    let text = '';
    screen.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    screen.once('exit', () => reject(new Error(`Xvfb ended: ${readFileSync(join(top, 'xvfb.log'), 'utf8')}`)));
  });
});

after(() => {
  if (existsSync(join(data, 'native-bridge.json'))) {
    // A window left by a failed case answers its quit question by itself.
    spawnSync(executable, ['rpc', '--no-start', '--data-dir', data, '--method', '__kiv_test_quit_answer', '--params', '{"answer":"discard"}'],
      { env: appEnv(), timeout: 30000 });
    spawnSync(executable, ['maintenance', '--data-dir', data], { env: appEnv(), stdio: 'inherit', timeout: 60000 });
  }
  // Its end is expected now: no more reading of its log.
  screen?.removeAllListeners('exit');
  screen?.kill();
  rmSync(top, { recursive: true, force: true });
});

test('a tool call starts the real window, whose state it reads and edits', { skip, timeout: 240000 }, async () => {
  assert.equal(existsSync(join(data, 'native-bridge.json')), false);
  const client = new Client({ name: 'corvane-desktop-test', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: executable, args: ['mcp'], env: appEnv(), stderr: 'inherit' }));

  const state = await client.callTool({ name: 'api_get_state', arguments: {} }, undefined, { timeout: 120000 });
  assert.notEqual(state.isError, true, state.content?.[0]?.text);
  const snapshot = JSON.parse(state.content[0].text);
  assert.equal(typeof snapshot.revision, 'number');
  // A new workspace: one blank request, nothing saved yet.
  assert.equal(snapshot.workspace.requests.length, 1);
  assert.equal(snapshot.dirty, true);

  // The answer came from a window process on this screen, not from the mcp process.
  const info = JSON.parse(readFileSync(join(data, 'application-info.json'), 'utf8'));
  assert.equal(info.product, 'corvane');
  assert.equal(info.executable, realpathSync(executable));
  assert.ok(alive(info.pid));
  const status = rpc('__kiv_status');
  assert.equal(status.pid, info.pid);
  assert.equal(status.visible, true);

  // An edit made through MCP reaches the page in the window.
  const name = 'MCP에서 바꾼 이름';
  const edited = await client.callTool({
    name: 'api_dispatch',
    arguments: { command: { type: 'update_workspace', args: { name } }, expectedRevision: snapshot.revision },
  });
  assert.notEqual(edited.isError, true, edited.content?.[0]?.text);
  assert.equal(JSON.parse(edited.content[0].text).workspace.name, name);
  const shown = await eventually(() => {
    try {
      return rpc('__kiv_test_eval', { expression: `document.body.innerText.includes(${JSON.stringify(name)})` });
    } catch {
      return false;
    }
  }, 60000);
  assert.equal(shown, true, 'the page never showed the new name');
  await client.close();

  // The installer's way out: the quit question is answered "discard" and
  // the window process ends.
  rpc('__kiv_test_quit_answer', { answer: 'discard' });
  const maintenance = spawnSync(executable, ['maintenance', '--data-dir', data], { env: appEnv(), encoding: 'utf8', timeout: 90000 });
  assert.equal(maintenance.status, 0, maintenance.stderr);
  assert.equal(await eventually(() => !alive(info.pid), 30000), true, 'the window process is still running');
  assert.equal(existsSync(join(data, 'native-bridge.json')), false);
});
