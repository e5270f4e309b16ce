// The official MCP TypeScript SDK client spawning `corvane mcp` (MCP on
// standard streams). Tool calls reach the desktop application over the local
// bridge; here the application is the bridge's test host (a process that
// serves the bridge with a real core and holds the single-instance lock, as
// the window does), which `corvane mcp` starts on the first tool call through
// CORVANE_EXECUTABLE. The host holds every `get_job` call until it is
// cancelled, so the test controls which calls are running.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const executable = process.env.CORVANE_EXECUTABLE ?? new URL('../../build/corvane', import.meta.url).pathname;
const host = process.env.CORVANE_BRIDGE_TEST_HOST ?? join(dirname(executable), 'src/bridge/corvane_bridge_test_host');
const top = mkdtempSync(join(tmpdir(), 'corvane-mcp-stdio-'));
const data = join(top, 'data');

const TOOLS = [
  'api_get_state', 'api_dispatch', 'api_send_request', 'api_run_collection', 'api_get_job', 'api_cancel_job',
  'api_git_status', 'api_git_sync', 'api_open_workspace', 'api_save_workspace', 'api_export_docs',
  'api_start_mock', 'api_stop_mock',
];

function serverEnv() {
  const env = { ...process.env, CORVANE_USER_DATA: data, CORVANE_EXECUTABLE: host, CORVANE_TEST_HOST_HOLD: 'get_job' };
  delete env.http_proxy;
  delete env.HTTP_PROXY;
  return env;
}

async function connect() {
  const client = new Client({ name: 'corvane-stdio-test', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: executable, args: ['mcp'], env: serverEnv(), stderr: 'inherit' }));
  return client;
}

const held = (id) => ({ name: 'api_get_job', arguments: { id } });

before(() => {
  assert.ok(existsSync(executable), `no corvane at ${executable}`);
  assert.ok(existsSync(host), `no bridge test host at ${host}`);
});

after(() => {
  // The installer's way out: the host accepts the quit and ends.
  if (existsSync(join(data, 'native-bridge.json'))) {
    spawnSync(executable, ['maintenance', '--data-dir', data], { stdio: 'inherit', timeout: 60000 });
  }
  rmSync(top, { recursive: true, force: true });
});

test('discovery answers the thirteen tools without starting the application', async () => {
  const client = await connect();
  assert.deepEqual(client.getServerVersion(), { name: 'corvane', version: '1.2.2' });
  assert.match(client.getInstructions(), /discovery does not start it/);
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), TOOLS);
  assert.deepEqual(tools.find((t) => t.name === 'api_send_request').annotations, { readOnlyHint: false, openWorldHint: true });
  await client.ping();
  assert.equal(existsSync(join(data, 'native-bridge.json')), false);
  assert.equal(existsSync(join(data, 'instance.lock')), false);
  await client.close();
});

test('a tool call starts the application and reaches its core', async () => {
  const client = await connect();
  const state = await client.callTool({ name: 'api_get_state', arguments: {} });
  assert.notEqual(state.isError, true, state.content?.[0]?.text);
  const snapshot = JSON.parse(state.content[0].text);
  assert.equal(typeof snapshot.revision, 'number');
  assert.ok(Array.isArray(snapshot.workspace.requests));
  // The core's own failure is a tool result marked isError, not a protocol error.
  const missing = await client.callTool({ name: 'api_open_workspace', arguments: { directory: join(top, 'missing') } });
  assert.equal(missing.isError, true, missing.content?.[0]?.text);
  await assert.rejects(client.callTool({ name: 'api_get_job', arguments: { id: 5 } }), (error) => {
    assert.equal(error.code, -32602);
    assert.match(error.message, /Invalid argument: id/);
    return true;
  });
  await client.close();
});

test('four calls at once, a fifth refused, and a cancelled call frees its slot', async () => {
  const client = await connect();
  const controllers = [1, 2, 3, 4].map(() => new AbortController());
  const running = controllers.map((c, i) => client.callTool(held(`job-${i}`), undefined, { signal: c.signal, timeout: 600000 }));
  await assert.rejects(client.callTool({ name: 'api_get_state', arguments: {} }), (error) => {
    assert.equal(error.code, -32000);
    assert.match(error.message, /Too many active tool calls/);
    return true;
  });
  // Cancelling one (the SDK sends notifications/cancelled) ends its bridge
  // call, after which a new call gets its slot.
  controllers[0].abort();
  await assert.rejects(running[0]);
  let state;
  for (let attempt = 0; attempt < 200 && !state; attempt++) {
    try {
      state = await client.callTool({ name: 'api_get_state', arguments: {} });
    } catch (error) {
      assert.equal(error.code, -32000);
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  assert.ok(state, 'the cancelled call never freed its slot');
  assert.notEqual(state.isError, true);
  for (const c of controllers.slice(1)) c.abort();
  await Promise.allSettled(running);
  await client.close();
});

test('the end of the input answers every running call', async () => {
  const server = spawn(executable, ['mcp'], { env: serverEnv(), stdio: ['pipe', 'pipe', 'inherit'] });
  const answers = [];
  createInterface({ input: server.stdout }).on('line', (line) => answers.push(JSON.parse(line)));
  const exited = new Promise((resolve) => server.once('exit', resolve));
  const call = (id) => JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params: held(`job-${id}`) });
  server.stdin.write(`${call(1)}\n${call('two')}\n`);
  // Both calls are held by the application; closing the input must not leave them unanswered.
  await new Promise((r) => setTimeout(r, 300));
  server.stdin.end();
  assert.equal(await exited, 0);
  assert.deepEqual(answers.map((a) => a.id).sort(), [1, 'two'].sort());
  for (const answer of answers) assert.equal(answer.result.isError, true);
});
