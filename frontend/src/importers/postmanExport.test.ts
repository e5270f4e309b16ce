// The Postman export: mapping, scrubbing, what Postman cannot take, the
// environment files, and a collection that reads back through the importer.
import { describe, expect, test } from 'vitest';
import type { RequestDoc, Workspace } from '../rpc/types';
import { convertImport } from './convert';
import collectionText from './fixtures/postman-collection.json?raw';
import { COLLECTION_SCHEMA, exportPostman, postmanFiles } from './postmanExport';

type Obj = Record<string, any>;

function request(id: string, fields: Partial<RequestDoc> = {}): RequestDoc {
  return {
    id,
    name: id,
    method: 'GET',
    url: `https://api.test/${id}`,
    query: [],
    headers: [],
    variables: [],
    body: { mode: 'none' },
    auth: { type: 'none' },
    tests: [],
    extract: [],
    settings: { timeout: 30000, followRedirects: true },
    ...fields,
  };
}

function workspace(requests: RequestDoc[], extra: Partial<Workspace> = {}): Workspace {
  return { schema: 1, id: 'ws-id', name: 'Shop', globals: [], folders: [], environments: [], requests, ...extra };
}

const items = (result: { collection: Obj }) => result.collection.item as Obj[];

describe('exportPostman', () => {
  test('collection frame, folder tree in workspace order, requests sorted by order', () => {
    const ws = workspace(
      [
        request('top-b', { order: 2 }),
        request('inner', { folderId: 'f-child', order: 0 }),
        request('top-a', { order: 1 }),
        request('in-parent', { folderId: 'f-parent', order: 5 }),
      ],
      {
        folders: [
          { id: 'f-child', name: 'Child', parentId: 'f-parent' },
          { id: 'f-parent', name: 'Parent', parentId: null },
          { id: 'f-empty', name: 'Empty' },
        ],
        globals: [{ key: 'base', value: 'https://api.test' }, { key: 'off', value: '1', enabled: false }],
      },
    );
    const result = exportPostman(ws);
    expect(result.collection.info).toEqual({ _postman_id: 'ws-id', name: 'Shop', schema: COLLECTION_SCHEMA });
    expect(COLLECTION_SCHEMA.endsWith('/json/collection/v2.1.0/collection.json')).toBe(true);
    expect(result.collection.variable).toEqual([{ key: 'base', value: 'https://api.test' }, { key: 'off', value: '1', disabled: true }]);
    const shape = (list: Obj[]): unknown => list.map((i) => (i.item ? { [i.name]: shape(i.item) } : i.name));
    expect(shape(items(result))).toEqual([{ Parent: [{ Child: ['inner'] }, 'in-parent'] }, { Empty: [] }, 'top-a', 'top-b']);
    expect(result.report).toEqual({ format: 'postman', sourceName: 'Shop', converted: 4, issues: [] });
    expect(result.environments).toEqual([]);
  });

  test('request mapping: URL with enabled query pairs, headers, auth, body, scripts, examples', () => {
    const ws = workspace([
      request('r', {
        method: 'POST',
        url: 'https://api.test/search?fixed=1',
        query: [
          { key: 'q', value: 'a b&c', enabled: true },
          { key: 'page', value: '{{page}}' },
          { key: 'debug', value: 'yes', enabled: false },
        ],
        headers: [{ key: 'Accept', value: 'application/json' }],
        variables: [{ key: 'page', value: '1' }],
        body: { mode: 'json', text: '{"big": 12345678901234567890}' },
        auth: { type: 'apiKey', key: 'X-Key', value: '{{key}}' },
        description: 'Finds things.',
        scripts: { preRequest: 'a();\nb();', tests: '   ' },
        examples: [
          { name: 'ok', status: '200', contentType: 'application/json', body: '[]' },
          { name: 'fallback', status: 'default', contentType: '', body: 'x' },
        ],
      }),
    ]);
    const [item] = items(exportPostman(ws));
    expect(item.request).toEqual({
      method: 'POST',
      header: [{ key: 'Accept', value: 'application/json' }],
      url: {
        // The address's own query joins the list, as the scrubbing does on import.
        raw: 'https://api.test/search?q=a%20b%26c&page={{page}}&fixed=1',
        protocol: 'https',
        host: ['api', 'test'],
        path: ['search'],
        query: [
          { key: 'q', value: 'a b&c' },
          { key: 'page', value: '{{page}}' },
          { key: 'debug', value: 'yes', disabled: true },
          { key: 'fixed', value: '1' },
        ],
      },
      auth: {
        type: 'apikey',
        apikey: [
          { key: 'key', value: 'X-Key', type: 'string' },
          { key: 'value', value: '{{key}}', type: 'string' },
          { key: 'in', value: 'header', type: 'string' },
        ],
      },
      description: 'Finds things.',
      body: { mode: 'raw', raw: '{"big": 12345678901234567890}', options: { raw: { language: 'json' } } },
    });
    expect(item.variable).toEqual([{ key: 'page', value: '1' }]);
    expect(item.event).toEqual([{ listen: 'prerequest', disabled: true, script: { type: 'text/javascript', exec: ['a();', 'b();'] } }]);
    expect(item.response).toEqual([
      { name: 'ok', code: 200, status: '200', header: [{ key: 'Content-Type', value: 'application/json' }], body: '[]', originalRequest: item.request },
      { name: 'fallback', status: 'Default', header: [], body: 'x', originalRequest: item.request },
    ]);
  });

  // Runners build the request from these parts, not from `raw`.
  test.each([
    ['{{baseUrl}}/books/{{id}}', { host: ['{{baseUrl}}'], path: ['books', '{{id}}'] }],
    ['{{base.url}}:{{port}}/x/', { host: ['{{base.url}}'], port: '{{port}}', path: ['x', ''] }],
    ['http://{{user}}:{{pw}}@127.0.0.1:8080/a/{{b/c}}#top', { protocol: 'http', auth: { user: '{{user}}', password: '{{pw}}' }, host: ['127', '0', '0', '1'], port: '8080', path: ['a', '{{b/c}}'], hash: 'top' }],
    ['https://api.test', { protocol: 'https', host: ['api', 'test'] }],
  ])('url parts of %s', (url, parts) => {
    const { raw, query, ...rest } = items(exportPostman(workspace([request('r', { url })])))[0].request.url;
    expect(raw).toBe(url);
    expect(query).toEqual([]);
    expect(rest).toEqual(parts);
  });

  test.each([
    [{ type: 'none' }, { type: 'noauth' }],
    [{ type: 'bearer', token: '{{t}}' }, { type: 'bearer', bearer: [{ key: 'token', value: '{{t}}', type: 'string' }] }],
    [{ type: 'basic', username: '{{u}}' }, { type: 'basic', basic: [{ key: 'username', value: '{{u}}', type: 'string' }, { key: 'password', value: '', type: 'string' }] }],
    [{ type: 'apikey', key: 'k', value: '', in: 'query' }, { type: 'apikey', apikey: [{ key: 'key', value: 'k', type: 'string' }, { key: 'value', value: '', type: 'string' }, { key: 'in', value: 'query', type: 'string' }] }],
  ])('auth %j', (auth, expected) => {
    expect(items(exportPostman(workspace([request('r', { auth })])))[0].request.auth).toEqual(expected);
  });

  test.each([
    [{ mode: 'text', text: 'hi' }, { mode: 'raw', raw: 'hi', options: { raw: { language: 'text' } } }],
    [{ mode: 'urlencoded', fields: [{ key: 'a', value: '1' }, { key: 'b', value: '2', enabled: false }] }, { mode: 'urlencoded', urlencoded: [{ key: 'a', value: '1' }, { key: 'b', value: '2', disabled: true }] }],
    [{ mode: 'graphql', query: '{ me }', variables: '{"a":1}' }, { mode: 'graphql', graphql: { query: '{ me }', variables: '{"a":1}' } }],
    [{ mode: 'none', text: 'ignored' }, undefined],
  ])('body %j', (body, expected) => {
    expect(items(exportPostman(workspace([request('r', { body })])))[0].request.body).toEqual(expected);
  });

  test('private values are scrubbed; references stay; nothing separated reaches the files', () => {
    const ws = workspace(
      [
        request('r', {
          headers: [
            { key: 'Authorization', value: 'Bearer live-token-123' },
            { key: 'X-Api-Key', value: '{{apiKey}}' },
          ],
          url: 'https://user:url-pw-9@api.test/x',
          body: { mode: 'json', text: '{"password": "body-pw-7", "n": 1.0}' },
          scripts: { preRequest: "pm.environment.set('token', 'script-tok-5');", tests: '' },
        }),
      ],
      {
        environments: [{ id: 'env-1', name: 'Prod', values: [{ key: 'secret_key', value: 'env-sec-3' }, { key: 'host', value: 'prod.test' }] }],
      },
    );
    const original = JSON.stringify(ws);
    const result = exportPostman(ws);
    expect(JSON.stringify(ws)).toBe(original);
    const files = JSON.stringify(postmanFiles(result));
    for (const value of ['live-token-123', 'url-pw-9', 'body-pw-7', 'script-tok-5', 'env-sec-3']) expect(files).not.toContain(value);
    const [item] = items(result);
    expect(item.request.header).toEqual([
      { key: 'Authorization', value: expect.stringMatching(/^\{\{IMPORTED_\d+_AUTHORIZATION\}\}$/) },
      { key: 'X-Api-Key', value: '{{apiKey}}' },
    ]);
    expect(item.request.url.raw).toMatch(/^https:\/\/\{\{IMPORTED_\d+_URL_USERNAME\}\}:\{\{IMPORTED_\d+_URL_PASSWORD\}\}@api\.test\/x$/);
    expect(item.request.body.raw).toMatch(/^\{"password": "\{\{IMPORTED_\d+_PASSWORD\}\}", "n": 1\.0\}$/);
    expect(item.event[0].script.exec).toEqual([expect.stringMatching(/^pm\.environment\.set\('token', "\{\{IMPORTED_\d+_TOKEN\}\}"\);$/)]);
    expect(result.environments).toEqual([
      {
        id: 'env-1',
        name: 'Prod',
        values: [{ key: 'secret_key', value: '{{IMPORTED_1_SECRET_KEY}}' }, { key: 'host', value: 'prod.test' }],
        _postman_variable_scope: 'environment',
      },
    ]);
    expect(result.report.issues).toContainEqual({ path: 'environments', reason: '환경은 컬렉션 안에 합치지 않고 별도 환경 자료로 반환했습니다.' });
  });

  test('what Postman cannot take is reported; streaming requests are left out of the count', () => {
    const ws = workspace(
      [
        request('ws', { protocol: 'websocket', url: 'wss://chat.test/' }),
        request('grpc', { protocol: 'grpc' }),
        request('gql', { protocol: 'graphql', scripts: { preRequest: '', tests: 'pm.test("x", () => {});' } }),
        request('checked', {
          tests: [{ type: 'status', expected: 200 }],
          extract: [{ path: '$.id', variable: 'id' }],
          settings: { timeout: 5000, followRedirects: true },
        }),
        request('no-redirects', { settings: { timeout: 30000, followRedirects: false } }),
      ],
      { scriptsEnabled: true },
    );
    const result = exportPostman(ws);
    expect(items(result).map((i) => i.name)).toEqual(['gql', 'checked', 'no-redirects']);
    expect(result.report.converted).toBe(3);
    expect(items(result)[0].event[0].disabled).toBe(false);
    expect(result.report.issues).toEqual(
      expect.arrayContaining([
        { path: 'requests/ws/protocol', reason: 'HTTP·GraphQL 이외의 프로토콜은 Postman HTTP 컬렉션으로 내보내지 않았습니다.' },
        { path: 'requests/grpc/protocol', reason: 'HTTP·GraphQL 이외의 프로토콜은 Postman HTTP 컬렉션으로 내보내지 않았습니다.' },
        { path: 'requests/checked/tests', reason: '선언형 검사는 Postman JavaScript로 변환하지 않았습니다.' },
        { path: 'requests/checked/extract', reason: '응답 변수 추출은 Postman JavaScript로 변환하지 않았습니다.' },
        { path: 'requests/checked/settings', reason: '제한 시간과 리다이렉션 설정은 Postman 클라이언트에서 확인하세요.' },
        { path: 'requests/no-redirects/settings', reason: '제한 시간과 리다이렉션 설정은 Postman 클라이언트에서 확인하세요.' },
      ]),
    );
  });

  test('refusals: the page check, and folders nested past 50', () => {
    expect(() => exportPostman(workspace([request('r', { method: 'get' })]))).toThrow('HTTP 메서드를 확인하세요.');
    const folders = Array.from({ length: 52 }, (_, i) => ({ id: `f${i}`, name: `f${i}`, parentId: i === 0 ? null : `f${i - 1}` }));
    expect(() => exportPostman(workspace([], { folders }))).toThrow('폴더 계층이 너무 깊습니다.');
    expect(() => exportPostman(workspace([], { folders: folders.slice(0, 50) }))).not.toThrow();
  });

  test('postmanFiles: collection first, one environment file each with a safe, unique name', () => {
    const ws = workspace([], {
      environments: [
        { id: 'e1', name: '운영: EU/1', values: [] },
        { id: 'e2', name: '운영: EU/1', values: [] },
        { id: 'e3', name: '...', values: [] },
      ],
    });
    const files = postmanFiles(exportPostman(ws));
    expect(files.map((f) => f.name)).toEqual([
      'postman-collection.json',
      '운영_ EU_1.postman_environment.json',
      '운영_ EU_1 (2).postman_environment.json',
      'environment-3.postman_environment.json',
    ]);
    expect(JSON.parse(files[1].content)).toMatchObject({ id: 'e1', _postman_variable_scope: 'environment' });
    expect(files[0].content).toBe(JSON.stringify(JSON.parse(files[0].content), null, 2));
  });
});

describe('export then import', () => {
  test('the bookshop collection reads back with the same requests', () => {
    const first = convertImport(collectionText).workspace;
    const exported = exportPostman(first);
    expect(exported.report.converted).toBe(first.requests.length);
    const second = convertImport(JSON.stringify(exported.collection)).workspace;
    // Postman lists a level's folders before its requests, so the order may change.
    const view = (ws: Workspace) =>
      [...ws.requests].sort((a, b) => a.name.localeCompare(b.name)).map((r) => ({
        name: r.name,
        method: r.method,
        url: r.url,
        query: r.query,
        headers: r.headers,
        body: r.body,
        auth: r.auth,
        examples: r.examples,
        folder: ws.folders.find((f) => f.id === r.folderId)?.name,
      }));
    expect(view(second)).toEqual(view(first));
    expect(second.globals).toEqual(first.globals);
  });
});
