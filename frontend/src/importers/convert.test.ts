// Recognition of the input, Corvane workspace files, and the secret separation
// rules every format shares.
import { describe, expect, test } from 'vitest';
import type { RequestDoc, Workspace } from '../rpc/types';
import { checkWorkspace } from '../workspace/checkWorkspace';
import { convertImport, importMethod } from './convert';
import { separateSecrets } from './secrets';
import { createContext, uuidV4 } from './shared';
import { MAX_ISSUES } from './types';

const corvane = (requests: unknown[], extra: Record<string, unknown> = {}) =>
  JSON.stringify({ schema: 1, id: 'ws-1', name: 'Mine', globals: [], folders: [], environments: [], requests, ...extra });

describe('recognition', () => {
  test.each([
    ['too large', 'x'.repeat(33_554_433), '가져올 자료는 최대 32MB의 텍스트여야 합니다.'],
    ['too large in UTF-8 bytes', '가'.repeat(11_184_811), '가져올 자료는 최대 32MB의 텍스트여야 합니다.'],
    ['empty after a BOM and spacing', '\uFEFF  \n\t', '가져올 자료가 비어 있습니다.'],
    ['neither JSON nor YAML', '{"a": [1, 2', 'JSON·YAML 또는 cURL 자료를 확인하세요.'],
    ['YAML with a duplicate key', 'info: {name: a}\ninfo: {name: b}\nitem: []', 'JSON·YAML 또는 cURL 자료를 확인하세요.'],
    ['YAML with an unknown tag', 'info: !secret {name: a}\nitem: []', 'JSON·YAML 또는 cURL 자료를 확인하세요.'],
    ['YAML with two documents', 'info: {name: a}\nitem: []\n---\nx: 1', 'JSON·YAML 또는 cURL 자료를 확인하세요.'],
    [
      'YAML expanding more than 20 aliases',
      'a: &a [x, x]\n' + Array.from({ length: 21 }, (_, i) => `k${i}: *a`).join('\n') + '\ninfo: {name: n}\nitem: []',
      'JSON·YAML 또는 cURL 자료를 확인하세요.',
    ],
    ['a list', '[1, 2]', '컬렉션 형식을 확인하세요.'],
    ['a plain YAML scalar', 'hello world', '컬렉션 형식을 확인하세요.'],
    ['an unknown object', '{"hello": "world"}', '지원하는 Corvane 또는 Postman 컬렉션/환경 형식이 아닙니다.'],
    ['OpenAPI 2.0 written as openapi', '{"openapi": "2.0", "paths": {}}', '지원하는 Corvane 또는 Postman 컬렉션/환경 형식이 아닙니다.'],
  ])('refuses %s', (_, text, message) => {
    expect(() => convertImport(text)).toThrow(message);
  });

  test('a Postman collection in YAML with a BOM, a few aliases and core-schema scalars', () => {
    const yaml = [
      '\uFEFFinfo:',
      '  name: YAML shop',
      '  schema: https://schema.getpostman.com/json/collection/v2.1.0/collection.json',
      'variable:',
      '  - &v {key: version, value: 2024-01-02}',
      '  - {key: enabled, value: yes}',
      '  - {key: octal, value: 0o17}',
      'item:',
      '  - name: ping',
      '    request: https://a.test/ping',
      '  - name: ping again',
      '    request: https://a.test/ping',
      '    variable: [*v]',
    ].join('\n');
    const r = convertImport(yaml, { name: 'shop.yaml' });
    expect(r.report).toMatchObject({ format: 'postman', sourceName: 'shop.yaml', converted: 2 });
    expect(r.source.text).toBe(yaml);
    const twenty = 'a: &a [x, x]\n' + Array.from({ length: 20 }, (_, i) => `k${i}: *a`).join('\n') + '\ninfo: {name: n}\nitem: []';
    expect(convertImport(twenty).report.format).toBe('postman');
    // Dates stay texts and "yes" is no boolean under the YAML 1.2 core schema.
    expect(r.workspace.globals).toEqual([
      { key: 'version', value: '2024-01-02', enabled: true },
      { key: 'enabled', value: 'yes', enabled: true },
      { key: 'octal', value: '15', enabled: true },
    ]);
  });

  test('the source name defaults to "Imported collection" and is cut to 200 characters', () => {
    const text = corvane([]);
    expect(convertImport(text).report.sourceName).toBe('Imported collection');
    expect(convertImport(text, { name: 'n'.repeat(300) }).source.name).toBe('n'.repeat(200));
  });
});

describe('Corvane workspace files', () => {
  const full = {
    id: 'req-1',
    name: 'Stream',
    folderId: 'f-1',
    order: 7.5,
    method: 'POST',
    protocol: 'ws',
    url: 'wss://chat.test/socket',
    query: [],
    headers: [{ key: 'Sec-WebSocket-Protocol', value: 'chat' }],
    variables: [],
    body: { mode: 'json', text: '{"a": 1}' },
    auth: { type: 'bearer', token: '{{tok}}', extra: 'dropped' },
    tests: [{ type: 'status', expected: 200, enabled: false, junk: 1 }],
    extract: [{ path: '$.id', variable: 'id', enabled: false }],
    settings: { timeout: 1500, followRedirects: false },
    examples: Array.from({ length: 120 }, (_, i) => ({ name: `e${i}`, status: i === 0 ? '2XX' : 200 + (i % 5), body: 'ok' })),
    stream: { maxMessages: 0, durationMs: 0 },
    scripts: { preRequest: '', tests: '' },
    color: 'red',
  };
  const doc = corvane([full], { folders: [{ id: 'f-1', name: 'Sockets' }], scriptsEnabled: true, theme: 'dark' });

  test("keeps what the program's own export writes", () => {
    const r = convertImport(doc);
    expect(r.report).toMatchObject({ format: 'corvane', converted: 1 });
    expect(r.workspace.id).toBe('ws-1');
    expect(r.workspace.scriptsEnabled).toBe(false);
    expect(r.workspace.folders).toEqual([{ id: 'f-1', name: 'Sockets', parentId: null }]);
    const [request] = r.workspace.requests;
    expect(request).toMatchObject({
      id: 'req-1',
      order: 7.5,
      protocol: 'ws',
      folderId: 'f-1',
      settings: { timeout: 1500, followRedirects: false },
      stream: { maxMessages: 0, durationMs: 0 },
      extract: [{ path: '$.id', variable: 'id', enabled: false }],
      tests: [{ type: 'status', expected: 200, enabled: false }],
      auth: { type: 'bearer', token: '{{tok}}' },
      body: { mode: 'json', text: '{"a": 1}', fields: [], query: '', variables: '{}' },
    });
    expect(request).not.toHaveProperty('color');
    expect(request.auth).not.toHaveProperty('extra');
    expect(request.examples).toHaveLength(100);
    expect(request.examples?.[0]).toEqual({ name: 'e0', status: '200', contentType: '', body: 'ok' });
    expect(request.examples?.[1]).toMatchObject({ status: '201' });
    expect(r.report.issues).toEqual(
      expect.arrayContaining([
        { path: 'workspace', reason: '알 수 없는 추가 필드는 공유 문서에 넣지 않고 개인 원본에 보관했습니다.' },
        { path: 'requests[0]', reason: '알 수 없는 추가 필드는 공유 문서에 넣지 않고 개인 원본에 보관했습니다.' },
        { path: 'requests[0]/examples[0]/status', reason: expect.stringContaining('2XX') },
        { path: 'requests[0]/examples', reason: expect.stringContaining('100') },
      ]),
    );
  });

  test('missing members take the new-request defaults and fresh ids', () => {
    const r = convertImport(corvane([{ name: 'bare' }]), { newId: () => 'fresh-id' });
    expect(r.workspace.requests[0]).toMatchObject({
      id: 'fresh-id',
      method: 'GET',
      protocol: 'http',
      order: 0,
      body: { mode: 'none' },
      auth: { type: 'none' },
      settings: { timeout: 30000, followRedirects: true },
    });
  });

  test.each([
    ['a request that is not an object', [3], '요청 형식을 확인하세요.'],
    ['an unknown protocol', [{ protocol: 'ftp' }], '지원하지 않는 요청 프로토콜입니다.'],
    ['maxMessages out of range', [{ stream: { maxMessages: 1001 } }], '스트림 수신 범위를 확인하세요.'],
    ['a fractional duration', [{ stream: { durationMs: 150.5 } }], '스트림 수신 범위를 확인하세요.'],
    ['a duration below 100 ms', [{ stream: { durationMs: 50 } }], '스트림 수신 범위를 확인하세요.'],
    ['proto files that are not a list', [{ grpc: { protoFiles: 'a.proto' } }], 'proto 파일 목록을 확인하세요.'],
    ['a proto file that is no .proto', [{ grpc: { protoFiles: ['a.txt'] } }], 'proto 파일 목록을 확인하세요.'],
    ['a proto file outside the folder', [{ grpc: { protoFiles: ['..\\a.proto'] } }], 'proto 파일 경로를 확인하세요.'],
    ['a request in a missing folder', [{ folderId: 'nowhere' }], '요청 폴더가 없습니다.'],
    ['a timeout past five minutes', [{ settings: { timeout: 300001 } }], '요청 제한 시간을 확인하세요.'],
  ])('refuses %s', (_, requests, message) => {
    expect(() => convertImport(corvane(requests))).toThrow(message);
  });

  test('a workspace file with only environments adds them to the open workspace, with a note', () => {
    const r = convertImport(corvane([], { environments: [{ id: 'env-9', name: 'Prod', values: [{ key: 'password', value: 'p-1' }] }] }));
    expect(importMethod(r)).toBe('import_environments');
    expect(r.secrets).toEqual([{ key: 'IMPORTED_1_PASSWORD', value: 'p-1', scope: 'env-9' }]);
    expect(r.report.issues.at(-1)?.path).toBe('workspace');
  });
});

function workspaceWith(request: Partial<RequestDoc>, extra: Partial<Workspace> = {}): Workspace {
  return {
    schema: 1,
    id: 'ws',
    name: 'W',
    globals: [],
    folders: [],
    environments: [],
    requests: [
      {
        id: 'r1',
        name: 'R',
        method: 'POST',
        url: 'https://a.test/',
        query: [],
        headers: [],
        variables: [],
        body: { mode: 'none' },
        auth: { type: 'none' },
        tests: [],
        extract: [],
        settings: { timeout: 30000, followRedirects: true },
        ...request,
      },
    ],
    ...extra,
  };
}

describe('secret separation', () => {
  const jsonCases: [string, string, string][] = [
    ['big integers, 1.0, 1e3 and spacing stay', '{ "n": 12345678901234567890, "f": 1.0, "e": 1E+3, "password" : "pw1" }', '{ "n": 12345678901234567890, "f": 1.0, "e": 1E+3, "password" : "{{IMPORTED_1_PASSWORD}}" }'],
    ['duplicate keys each lose their value', '{"token":"a","token":"b","token":"a"}', '{"token":"{{IMPORTED_1_TOKEN}}","token":"{{IMPORTED_2_TOKEN}}","token":"{{IMPORTED_1_TOKEN}}"}'],
    ['escapes in the key and the value', '{"pass\\u0077ord": "x\\"y\\n"}', '{"pass\\u0077ord": "{{IMPORTED_1_PASSWORD}}"}'],
    ['nested objects and lists', '[{"a": {"client_secret": "s"}}, {"tokens": ["t"]}]', '[{"a": {"client_secret": "{{IMPORTED_1_CLIENT_SECRET}}"}}, {"tokens": ["t"]}]'],
    ['unquoted references as values and keys', '{"id": {{id}}, {{k}}: 1, "apiKey": "k1", "n": [{{a}}, {{b}}]}', '{"id": {{id}}, {{k}}: 1, "apiKey": "{{IMPORTED_1_APIKEY}}", "n": [{{a}}, {{b}}]}'],
    ['empty values, references, numbers and nulls stay', '{"password": "", "token": "{{t}}", "secret": 5, "cookie": null}', '{"password": "", "token": "{{t}}", "secret": 5, "cookie": null}'],
  ];

  test.each(jsonCases)('JSON body: %s', (_, text, expected) => {
    const ws = workspaceWith({ body: { mode: 'json', text } });
    const context = createContext();
    const secrets = separateSecrets(ws, context);
    expect(ws.requests[0].body?.text).toBe(expected);
    for (const secret of secrets) expect(expected).toContain(`{{${secret.key}}}`);
  });

  test.each([
    ['{"password": "x",}'],
    ['{"password": "x"} trailing'],
    ['{"password": 01}'],
    ['{"password": "x" "y": 1}'],
    ["{'password': 'x'}"],
    ['{"a": tru}'],
  ])('a body that is not JSON is kept with an issue: %s', (text) => {
    const ws = workspaceWith({ body: { mode: 'json', text } });
    const context = createContext();
    expect(separateSecrets(ws, context)).toEqual([]);
    expect(ws.requests[0].body?.text).toBe(text);
    expect(context.issues).toEqual([{ path: 'requests/r1/body', reason: 'JSON 본문 문법을 확인하세요. 원문 문자열을 유지했습니다.' }]);
  });

  test('GraphQL variables: separated silently, or an issue of their own when broken', () => {
    const ws = workspaceWith({ body: { mode: 'graphql', query: '{ me }', variables: '{"token": "gq-1", "n": 1.50}' } });
    const context = createContext();
    separateSecrets(ws, context);
    expect(ws.requests[0].body?.variables).toBe('{"token": "{{IMPORTED_1_TOKEN}}", "n": 1.50}');
    expect(context.issues).toEqual([]);
    const broken = workspaceWith({ body: { mode: 'graphql', variables: '{token: 1}' } });
    const brokenContext = createContext();
    separateSecrets(broken, brokenContext);
    expect(brokenContext.issues[0]).toEqual({ path: 'requests/r1/body/variables', reason: 'GraphQL 변수 JSON 문법을 확인하세요. 원문 문자열을 유지했습니다.' });
  });

  test.each([
    ['set() with a private name', `pm.environment.set('auth_token', 's1');`, `pm.environment.set('auth_token', "{{IMPORTED_1_AUTH_TOKEN}}");`],
    ['set() with another name stays', `pm.globals.set('user', 's1');`, `pm.globals.set('user', 's1');`],
    ['an assignment', `const client_secret = "s2"; let x = "s3";`, `const client_secret = "{{IMPORTED_1_CLIENT_SECRET}}"; let x = "s3";`],
    ['an object member, quoted or not', `({ password: 's4', "api-key": "s5", note: 'n' })`, `({ password: "{{IMPORTED_1_PASSWORD}}", "api-key": "{{IMPORTED_2_API_KEY}}", note: 'n' })`],
    ['a comparison is no assignment', `if (password === 'x') {}`, `if (password === 'x') {}`],
    ['Bearer and Basic literals', `h('Bearer abc'); h("basic Zm9v"); h('Bearer ');`, `h("{{IMPORTED_1_SCRIPT_AUTHORIZATION}}"); h("{{IMPORTED_2_SCRIPT_AUTHORIZATION}}"); h('Bearer ');`],
    ['quotes in comments and templates do not confuse it', `// don't\n/* it's */ const t = \`it's\`; token = 'z\\'q';`, `// don't\n/* it's */ const t = \`it's\`; token = "{{IMPORTED_1_TOKEN}}";`],
  ])('script: %s', (_, source, expected) => {
    const ws = workspaceWith({ scripts: { preRequest: source, tests: '  ' } });
    const context = createContext();
    const secrets = separateSecrets(ws, context);
    expect(ws.requests[0].scripts?.preRequest).toBe(expected);
    expect(ws.requests[0].scripts?.tests).toBe('  ');
    expect(context.issues.map((i) => i.path)).toEqual(['requests/r1/scripts/preRequest']);
    if (source.includes("'z\\'q'")) expect(secrets).toEqual([{ key: 'IMPORTED_1_TOKEN', value: "z'q" }]);
  });

  test('globals, environments and URLs: secret flags, references, credentials, query values', () => {
    const ws = workspaceWith(
      { url: 'https://u%40x:p%3Aw@api.test:8443/v1?x=1&sig=abc#frag', auth: { type: 'apiKey', key: 'X-Key', value: 'ak-1', in: 'header' } },
      {
        globals: [
          { key: 'plain', value: 'not-private' },
          { key: 'flagged', value: 'f-1', secret: true },
          { key: 'session_token', value: '{{other}}', secret: true },
          { key: 'password', value: '', secret: true },
        ],
        environments: [
          { id: 'e1', name: 'E', values: [{ key: 'hook', value: 'wss://bot:b-2@hooks.test/x?access_token=q-3&y=a%20b' }] },
        ],
      },
    );
    const context = createContext();
    const secrets = separateSecrets(ws, context);
    expect(ws.globals).toEqual([
      { key: 'plain', value: 'not-private' },
      { key: 'flagged', value: '{{IMPORTED_1_FLAGGED}}' },
      // A reference is not a secret value: the flag would make the core refuse it.
      { key: 'session_token', value: '{{other}}' },
      { key: 'password', value: '', secret: true },
    ]);
    expect(ws.environments[0].values?.[0].value).toBe('wss://{{IMPORTED_2_URL_USERNAME}}:{{IMPORTED_3_URL_PASSWORD}}@hooks.test/x?access_token={{IMPORTED_4_ACCESS_TOKEN}}&y=a%20b');
    const request = ws.requests[0];
    expect(request.url).toBe('https://{{IMPORTED_5_URL_USERNAME}}:{{IMPORTED_6_URL_PASSWORD}}@api.test:8443/v1#frag');
    expect(request.query).toEqual([
      { key: 'x', value: '1', enabled: true },
      { key: 'sig', value: 'abc', enabled: true },
    ]);
    expect(request.auth).toEqual({ type: 'apiKey', key: 'X-Key', value: '{{IMPORTED_7_APIKEY_VALUE}}', in: 'header' });
    expect(secrets).toEqual([
      { key: 'IMPORTED_1_FLAGGED', value: 'f-1' },
      { key: 'IMPORTED_2_URL_USERNAME', value: 'bot', scope: 'e1' },
      { key: 'IMPORTED_3_URL_PASSWORD', value: 'b-2', scope: 'e1' },
      { key: 'IMPORTED_4_ACCESS_TOKEN', value: 'q-3', scope: 'e1' },
      { key: 'IMPORTED_5_URL_USERNAME', value: 'u@x' },
      { key: 'IMPORTED_6_URL_PASSWORD', value: 'p:w' },
      { key: 'IMPORTED_7_APIKEY_VALUE', value: 'ak-1' },
    ]);
    expect(() => checkWorkspace(ws)).not.toThrow();
  });

  test('a value too long for the credential store is replaced but not kept, with an issue', () => {
    const ws = workspaceWith({ headers: [{ key: 'Cookie', value: 'c'.repeat(3000) }] });
    const context = createContext();
    expect(separateSecrets(ws, context)).toEqual([]);
    expect(ws.requests[0].headers?.[0].value).toBe('{{IMPORTED_1_COOKIE}}');
    expect(context.issues.map((i) => i.reason)).toContainEqual(expect.stringContaining('2560'));
  });

  test.each([
    ['authorization', true], ['X-Cookie-Id', true], ['db_passwd', true], ['TOKEN', true], ['x.token.y', true],
    ['api key', true], ['api_key', true], ['X-API-KEY', true], ['apikey', true], ['accessToken', true],
    ['refreshtoken', true], ['clientSecret', true], ['tokens', false], ['tokenizer', false], ['my_tokenx', false],
    ['apiKeys', false], ['capi-key', false], ['keyboard', false], ['user', false],
  ])('private key pattern: %s → %s', (key, expected) => {
    const ws = workspaceWith({ variables: [{ key, value: 'v' }] });
    separateSecrets(ws, createContext());
    expect(ws.requests[0].variables?.[0].value !== 'v').toBe(expected);
  });

  test('more private values than the core takes at once are refused in the preview', () => {
    const headers = (n: number) => [{ key: 'Authorization', value: `Bearer t-${n}` }, { key: 'Cookie', value: `c-${n}` }];
    const item = (n: number) => ({ name: `r${n}`, request: { url: 'https://a.test/', header: headers(n) } });
    const text = (count: number) => JSON.stringify({ info: { name: 'many' }, item: Array.from({ length: count }, (_, n) => item(n)) });
    expect(convertImport(text(1000)).secrets).toHaveLength(2000);
    expect(() => convertImport(text(1001))).toThrow('개인 비밀값은 한 번에 2000개까지 가져올 수 있습니다. 원본을 나누어 가져오세요.');
  });

  test('the issue list stops at 5000 entries', () => {
    const requests = Array.from({ length: 4 }, (_, i) => ({ id: `r${i}`, name: `r${i}`, request: { url: 'https://a.test/', header: 'bad\n'.repeat(1500) } }));
    const text = JSON.stringify({ info: { name: 'many' }, item: requests });
    const r = convertImport(text);
    expect(r.report.issues).toHaveLength(MAX_ISSUES);
  });
});

test('new ids are version-4 UUIDs, distinct across refills of the random pool', () => {
  const ids = Array.from({ length: 600 }, () => uuidV4());
  for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  expect(new Set(ids).size).toBe(ids.length);
});

describe("the page's check covers response examples", () => {
  const base = () => workspaceWith({});
  test.each([
    [[{ status: '200' }, { status: 'default' }, { status: '' }, {}], null],
    [[{ status: '2XX' }], '응답 예시 상태 코드를 확인하세요.'],
    [[{ status: '099' }], '응답 예시 상태 코드를 확인하세요.'],
    [[{ status: '600' }], '응답 예시 상태 코드를 확인하세요.'],
    [[{ name: 'n'.repeat(801) }], '응답 예시 값을 확인하세요.'],
    [[{ body: 5 }], '응답 예시 본문 값을 확인하세요.'],
    [['x'], '응답 예시 형식을 확인하세요.'],
    [Array.from({ length: 101 }, () => ({})), '응답 예시 목록을 확인하세요.'],
  ])('%j', (examples, message) => {
    const ws = base();
    ws.requests[0].examples = examples as RequestDoc['examples'];
    if (message === null) expect(() => checkWorkspace(ws)).not.toThrow();
    else expect(() => checkWorkspace(ws)).toThrow(message);
  });
});
