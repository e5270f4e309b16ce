// The exported OpenAPI documents pass @redocly/cli's recommended rules with no
// error (operations without security aside, see redocly.yaml): the example
// workspace's, and a generated 200-request workspace that uses every body
// mode, auth helper, parameter kind and path template spelling.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { test } from 'node:test';
import { exportDocs, here, request, requireModules, tempFolder, writeWorkspace } from './harness.mjs';

requireModules();

function lint(file) {
  const run = spawnSync(join(here, 'node_modules/.bin/redocly'),
    ['lint', file, '--config', join(here, 'redocly.yaml'), '--format', 'json'], {
      encoding: 'utf8',
      env: { ...process.env, REDOCLY_TELEMETRY: 'off', REDOCLY_SUPPRESS_UPDATE_NOTICE: 'true' },
      timeout: 120_000,
    });
  let report;
  try {
    report = JSON.parse(run.stdout);
  } catch {
    throw new Error(`redocly printed no report (exit ${run.status}): ${run.stderr}${run.stdout}`);
  }
  const errors = report.problems.filter((p) => p.severity === 'error');
  assert.deepEqual(errors.map((p) => `${p.ruleId}: ${p.message} at ${p.location?.[0]?.pointer}`), []);
  assert.equal(run.status, 0, run.stderr);
  return report;
}

test('the example workspace exports a document with no lint errors', () => {
  const top = tempFolder('corvane-apidocs-lint-');
  const report = exportDocs(join(here, '../../examples/bookstore'), join(top, 'docs'));
  assert.ok(report.operations >= 6, JSON.stringify(report));
  lint(join(top, 'docs/openapi.json'));
});

const METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS'];
const AUTHS = [
  { type: 'none' },
  { type: 'bearer', token: '{{token}}' },
  { type: 'basic', username: 'demo', password: '{{password}}' },
  { type: 'apiKey', key: 'X-Api-Key', value: '{{apiKey}}', in: 'header' },
  { type: 'api-key', key: 'key', value: 'literal-key-value', in: 'query' },
];
const BODIES = [
  { mode: 'none' },
  { mode: 'json', text: '{"name": "책", "price": 12.5, "tags": ["a"], "owner": {"password": "p4ss-w0rd", "id": null}}' },
  { mode: 'text', text: 'plain text body' },
  { mode: 'urlencoded', fields: [{ key: 'q', value: 'x' }, { key: 'client_secret', value: 'cs-123456' }] },
  { mode: 'graphql', query: 'query Book($id: ID!) { book(id: $id) { title } }', variables: '{"id": "1"}' },
  { mode: 'json', text: '{broken' },
];

function generated(i) {
  const group = Math.floor(i / 2);
  // Pairs of requests share a template under different placeholder names.
  const url = i % 2 === 0
    ? `{{baseUrl}}/things${group}/:thingId?page=1&access_token={{token}}`
    : `{{baseUrl}}/things${group}/{{id}}/parts`;
  const body = { fields: [], query: '', variables: '{}', text: '', ...BODIES[i % BODIES.length] };
  return request(`r${i}`, {
    name: i === 7 ? '</script><script>alert(1)</script>' : `요청 ${i}`,
    method: METHODS[i % METHODS.length],
    url,
    query: [{ key: 'limit', value: '{{limit}}' }, { key: 'api_key', value: '{{apiKey}}' }],
    headers: [
      { key: 'X-Trace', value: `trace-${i}` },
      { key: 'Authorization', value: 'Bearer {{token}}' },
      { key: 'Content-Type', value: 'application/json' },
      { key: 'X-Off', value: 'x', enabled: false },
    ],
    body,
    auth: AUTHS[i % AUTHS.length],
    description: i % 3 === 0 ? `설명 ${i}: 토큰은 {{token}}` : '',
    examples: i % 4 === 0 ? [
      { name: '성공', status: '200', contentType: 'application/json', body: '{"id": 1, "items": [{"a": true}]}' },
      { name: '없음', status: '404', contentType: 'text/plain', body: 'not found' },
      { name: '기본', status: 'default', contentType: 'application/problem+json', body: '{"title": "x"}' },
    ] : [],
    tests: i % 5 === 0 ? [{ type: 'status', expected: 200 }] : [],
    scripts: { preRequest: i % 6 === 0 ? 'pm.variables.set("a", 1)' : '', tests: '' },
  });
}

test('a generated 200-request workspace exports a document with no lint errors', () => {
  const top = tempFolder('corvane-apidocs-lint-');
  const workspace = join(top, 'ws');
  writeWorkspace(workspace, {
    schema: 1,
    id: 'lint-ws',
    name: '생성된 작업공간',
    scriptsEnabled: false,
    globals: [
      { key: 'baseUrl', value: 'http://127.0.0.1:8787/api' },
      { key: 'limit', value: '20' },
      { key: 'id', value: '7' },
      { key: 'token', secret: true },
      { key: 'password', secret: true },
      { key: 'apiKey', secret: true },
    ],
    requests: Array.from({ length: 200 }, (_, i) => generated(i)),
  });
  const report = exportDocs(workspace, join(top, 'docs'));
  assert.equal(report.operations, 200);
  lint(join(top, 'docs/openapi.json'));
});
