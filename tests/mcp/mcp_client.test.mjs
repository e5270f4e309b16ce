// The official MCP TypeScript SDK client against `corvane serve`'s /mcp, over
// the Streamable HTTP client transport with the bearer token.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const executable = process.env.CORVANE_EXECUTABLE ?? new URL('../../build/corvane', import.meta.url).pathname;
const top = mkdtempSync(join(tmpdir(), 'corvane-mcp-'));
let serve;
let url;
let token;
let api;  // a loopback server for the request the client sends

before(async () => {
  api = createServer((req, res) => {
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify({ ok: true, path: req.url }));
  });
  await new Promise((resolve) => api.listen(0, '127.0.0.1', resolve));

  mkdirSync(join(top, 'root'));
  const env = { ...process.env, CORVANE_USER_DATA: join(top, 'user') };
  delete env.CORVANE_SERVER_TOKEN;
  delete env.http_proxy;
  delete env.HTTP_PROXY;
  serve = spawn(executable, ['serve', '--root', join(top, 'root'), '--port', '0'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: serve.stdout }).once('line', resolve);
    serve.once('exit', (code) => reject(new Error(`serve exited with ${code}`)));
  });
  const started = JSON.parse(line);
  url = started.url;
  token = readFileSync(started.tokenFile, 'utf8');
});

after(async () => {
  serve?.kill('SIGINT');
  await new Promise((resolve) => serve?.once('exit', resolve));
  await new Promise((resolve) => api.close(resolve));
  rmSync(top, { recursive: true, force: true });
});

async function connect(bearer) {
  const client = new Client({ name: 'corvane-test-client', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL('/mcp', url), {
    requestInit: { headers: { Authorization: `Bearer ${bearer}` } },
  });
  await client.connect(transport);
  return client;
}

test('initialize, list the tools, read state and send a request', async () => {
  const client = await connect(token);
  assert.deepEqual(client.getServerVersion(), { name: 'corvane-web', version: '1.2.2' });

  const { tools } = await client.listTools();
  assert.equal(tools.length, 13);
  assert.ok(tools.some((t) => t.name === 'api_get_state' && t.annotations?.readOnlyHint === true));

  const state = await client.callTool({ name: 'api_get_state', arguments: {} });
  assert.notEqual(state.isError, true);
  const snapshot = JSON.parse(state.content[0].text);
  const requestId = snapshot.workspace.requests[0].id;

  const edit = await client.callTool({
    name: 'api_dispatch',
    arguments: { command: { type: 'update_request', args: { id: requestId, patch: { url: `http://127.0.0.1:${api.address().port}/hello` } } } },
  });
  assert.notEqual(edit.isError, true, edit.content?.[0]?.text);

  const sent = await client.callTool({ name: 'api_send_request', arguments: { requestId } });
  assert.notEqual(sent.isError, true, sent.content?.[0]?.text);
  const jobId = JSON.parse(sent.content[0].text).id;
  let job;
  for (let i = 0; i < 100; i++) {
    const view = await client.callTool({ name: 'api_get_job', arguments: { id: jobId } });
    job = JSON.parse(view.content[0].text);
    if (job.status !== 'running') break;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.equal(job.status, 'done');
  assert.equal(job.results[0].status, 200);
  assert.match(job.results[0].body, /"path":"\/hello"/);
  await client.close();
});

test('bad arguments are refused and the session goes on', async () => {
  const client = await connect(token);
  // Arguments that do not match the tool's schema are an invalid-params error of the call.
  await assert.rejects(client.callTool({ name: 'api_get_job', arguments: { id: 42 } }), (error) => {
    assert.equal(error.code, -32602);
    assert.match(error.message, /Invalid argument: id/);
    return true;
  });
  // A tool that fails (here: a folder outside the server root) answers a result marked isError.
  const outside = await client.callTool({ name: 'api_open_workspace', arguments: { directory: '../../etc' } });
  assert.equal(outside.isError, true);
  assert.match(outside.content[0].text, /서비스 작업 폴더 밖에는 접근할 수 없습니다/);
  const unknown = await client.callTool({ name: 'api_get_job', arguments: { id: 'no-such-job' } });
  assert.equal(unknown.isError, true);
  assert.equal(unknown.content[0].text, '실행 기록이 없습니다');
  await client.close();
});

test('a wrong token is refused', async () => {
  await assert.rejects(connect('x'.repeat(64)));
});
