import { describe, expect, it } from 'vitest';
import { parse } from 'yaml';
import type { RequestDoc, Workspace } from '../rpc/types';
import { authVariableName, chooseMediaType, convertOpenApi, schemaExampleOf } from './openapi';
import { createContext } from './shared';
import type { Context } from './shared';

import petstore30 from './fixtures/openapi-petstore-3.0.json?raw';
import petstore31 from './fixtures/openapi-petstore-3.1.yaml?raw';
import swagger20 from './fixtures/swagger-petstore-2.0.json?raw';

const FIXTURES: Record<string, string> = {
  'openapi-petstore-3.0.json': petstore30,
  'openapi-petstore-3.1.yaml': petstore31,
  'swagger-petstore-2.0.json': swagger20,
};

function fixture(name: string): Record<string, unknown> {
  const text = FIXTURES[name];
  return name.endsWith('.yaml') ? parse(text) : JSON.parse(text);
}

function convert(doc: Record<string, unknown>, name = 'given.yaml'): { ws: Workspace; ctx: Context } {
  let n = 0;
  const ctx = createContext(() => `id-${++n}`);
  return { ws: convertOpenApi(doc, ctx, name), ctx };
}

function byName(ws: Workspace, name: string): RequestDoc {
  const request = ws.requests.find((r) => r.name === name);
  if (!request) throw new Error(`no request ${name}: ${ws.requests.map((r) => r.name).join(', ')}`);
  return request;
}

function reasons(ctx: Context, path: string): string[] {
  return ctx.issues.filter((i) => i.path === path).map((i) => i.reason);
}

const pair = (key: string, value: string) => ({ key, value, enabled: true });

describe('OpenAPI 3.0 petstore', () => {
  const { ws, ctx } = convert(fixture('openapi-petstore-3.0.json'));

  it('makes one request per operation in path order, one folder per first tag', () => {
    expect(ws.name).toBe('Petstore 3.0');
    expect(ws.scriptsEnabled).toBe(false);
    expect(ws.requests.map((r) => `${r.method} ${r.name}`)).toEqual([
      'GET List all pets',
      'POST createPet',
      'GET Info for a specific pet',
      'DELETE DELETE /pets/{petId}',
      'GET getPhoto',
      'POST Place an order',
      'PUT PUT /upload',
    ]);
    expect(ws.requests.map((r) => r.order)).toEqual([0, 1, 2, 3, 4, 5, 6]);
    expect(ws.folders.map((f) => f.name)).toEqual(['pets', 'store']);
    const [pets, store] = ws.folders;
    expect(byName(ws, 'createPet').folderId).toBe(pets.id);
    expect(byName(ws, 'Place an order').folderId).toBe(store.id);
    expect(byName(ws, 'PUT /upload').folderId).toBeNull();
    expect(reasons(ctx, 'paths//store/order/trace')).toEqual(['지원하지 않는 TRACE HTTP 메서드의 요청을 생략했습니다.']);
  });

  it('keeps the first server in BASE_URL and gives each of three servers an environment', () => {
    expect(ws.globals.slice(0, 1)).toEqual([pair('BASE_URL', 'https://petstore.example.com/v1')]);
    expect(ws.environments.map((e) => [e.name, e.values])).toEqual([
      ['운영', [pair('BASE_URL', 'https://petstore.example.com/v1')]],
      [
        '지역',
        [pair('BASE_URL', 'https://{{region}}.petstore.example.com/{{basePath}}'), pair('region', 'eu'), pair('basePath', 'v2')],
      ],
      ['서버 3', [pair('BASE_URL', 'http://127.0.0.1:8080')]],
    ]);
  });

  it('turns parameters into query, headers, path variables and a secret cookie variable', () => {
    const list = byName(ws, 'List all pets');
    expect(list.url).toBe('{{BASE_URL}}/pets');
    expect(list.query).toEqual([pair('limit', '20'), pair('status', 'available')]);
    expect(list.headers).toEqual([pair('X-Request-ID', 'req-1'), pair('Cookie', 'session_id={{session_id}}')]);
    expect(list.variables).toEqual([{ ...pair('session_id', 'abc'), secret: true }]);
    expect(reasons(ctx, 'paths//pets/get/parameters')).toEqual(['복합 파라미터 직렬화 옵션은 실행 전에 확인하세요.']);

    // A path-item parameter applies to every operation below it.
    expect(byName(ws, 'Info for a specific pet').variables).toEqual([pair('petId', 'p-1')]);
    expect(byName(ws, 'Info for a specific pet').url).toBe('{{BASE_URL}}/pets/{{petId}}');
  });

  it('gives an undescribed path placeholder an empty variable with an issue', () => {
    const photo = byName(ws, 'getPhoto');
    expect(photo.url).toBe('{{BASE_URL}}/pets/{{petId}}/photos/{{photoId}}');
    expect(photo.variables).toEqual([pair('petId', 'p-9'), pair('photoId', '')]);
    expect(reasons(ctx, 'paths//pets/{petId}/photos/{photoId}/get/parameters')).toEqual([
      '경로 변수의 기본값이 없어 빈 변수로 만들었습니다.',
    ]);
  });

  it('builds bodies from schemas, stopping at the reference cycle with an empty object', () => {
    const create = byName(ws, 'createPet');
    expect(create.headers).toEqual([pair('Content-Type', 'application/json')]);
    expect(create.body?.mode).toBe('json');
    // Pet requires id (read-only, left out) and name; Owner -> OwnedPet -> Owner is the cycle.
    expect(JSON.parse(create.body!.text!)).toEqual({ name: 'doggie', owner: { name: '', pets: [{ name: '', owner: {} }] } });
    expect(create.body!.text).toContain('\n  "name"');
    expect(reasons(ctx, 'paths//pets/post/requestBody')).toEqual([
      '본문 예시가 없어 지원되는 스키마 필드로 기본 예시를 만들었습니다.',
      '순환하거나 너무 깊은 로컬 참조를 생략했습니다.',
    ]);

    const order = byName(ws, 'Place an order');
    expect(order.body).toMatchObject({ mode: 'urlencoded', fields: [pair('petId', '0'), pair('quantity', '1')] });

    expect(byName(ws, 'PUT /upload').body?.mode).toBe('none');
    expect(byName(ws, 'PUT /upload').headers).toEqual([]);
    expect(reasons(ctx, 'paths//upload/put/requestBody')).toEqual(['지원하지 않는 요청 미디어 형식은 개인 원본에 보관했습니다.']);
    expect(reasons(ctx, 'paths//store/order/post/callbacks')).toEqual(['콜백 작업은 요청으로 자동 실행하거나 변환하지 않았습니다.']);
  });

  it('maps security schemes to helpers that reference empty private globals', () => {
    const key = { type: 'apiKey', key: 'api_key', value: '{{AUTH_API_KEY_KEY}}', in: 'header' };
    expect(byName(ws, 'List all pets').auth).toEqual(key);
    expect(byName(ws, 'createPet').auth).toEqual({ type: 'bearer', token: '{{AUTH_PETSTORE_AUTH_TOKEN}}' });
    expect(reasons(ctx, 'paths//pets/post/security')).toEqual([
      'OAuth/OpenID 발급 흐름은 실행하지 않고 수동 토큰 참조로 바꿨습니다.',
    ]);
    expect(byName(ws, 'DELETE /pets/{petId}').auth).toEqual({
      type: 'basic',
      username: '{{AUTH_BASICAUTH_USERNAME}}',
      password: '{{AUTH_BASICAUTH_PASSWORD}}',
    });
    expect(reasons(ctx, 'paths//pets/{petId}/delete/security')).toEqual(['인증 대안 중 첫 번째를 사용했습니다.']);
    // An empty requirement list on the operation overrides the document's.
    expect(byName(ws, 'Place an order').auth).toEqual({ type: 'none' });
    // Each private variable once, empty and marked secret.
    expect(ws.globals.slice(1)).toEqual(
      ['AUTH_API_KEY_KEY', 'AUTH_PETSTORE_AUTH_TOKEN', 'AUTH_BASICAUTH_USERNAME', 'AUTH_BASICAUTH_PASSWORD'].map((key) => ({
        key,
        value: '',
        enabled: true,
        secret: true,
      })),
    );
  });

  it('keeps response examples from examples, schemas and shared responses', () => {
    expect(byName(ws, 'List all pets').examples).toEqual([
      { name: 'A paged array of pets', status: '200', contentType: 'application/json', body: '[\n  {\n    "name": "doggie"\n  }\n]' },
      { name: 'unexpected error', status: 'default', contentType: 'application/json', body: '{\n  "code": 0,\n  "message": ""\n}' },
    ]);
    // application/json is chosen over application/xml; the named example is resolved.
    expect(byName(ws, 'Info for a specific pet').examples).toEqual([
      { name: 'Expected response to a valid request', status: '200', contentType: 'application/json', body: '{\n  "id": 7,\n  "name": "Tom"\n}' },
    ]);
    expect(byName(ws, 'DELETE /pets/{petId}').examples).toEqual([{ name: 'Deleted', status: '204', contentType: '', body: '' }]);
  });
});

describe('OpenAPI 3.1 petstore', () => {
  const { ws, ctx } = convert(fixture('openapi-petstore-3.1.yaml'));
  const show = byName(ws, 'showPetById');
  const add = byName(ws, 'Add a pet');

  it('reports the missing server, the webhooks and OpenID Connect', () => {
    expect(ws.globals[0]).toEqual(pair('BASE_URL', ''));
    expect(ws.environments).toEqual([]);
    expect(reasons(ctx, 'servers')).toEqual(['서버 주소가 없어 BASE_URL을 비워 두었습니다. 실행 전에 입력하세요.']);
    expect(reasons(ctx, 'webhooks')).toEqual(['웹훅 작업은 자동 실행하거나 요청으로 변환하지 않았습니다.']);
    expect(show.auth).toEqual({ type: 'bearer', token: '{{AUTH_OIDC_TOKEN}}' });
  });

  it('reads type lists and schema example lists', () => {
    expect(show.variables).toEqual([pair('petId', 'p-31')]);
    expect(JSON.parse((show.examples![0] as { body: string }).body)).toEqual({
      id: 0,
      name: 'Tom',
      kind: 'cat',
      ext: {},
    });
    expect(reasons(ctx, 'paths//pets/{petId}/get/responses/2XX')).toContain(
      '외부 참조는 가져오거나 실행하지 않았습니다. 원본 자료를 확인하세요.',
    );
  });

  it('gives example statuses and names the core accepts', () => {
    const examples = show.examples as { name: string; status: string; contentType: string }[];
    expect(examples.map((e) => [e.status, e.contentType])).toEqual([
      ['200', 'application/vnd.pet+json'],
      ['default', 'text/plain'],
    ]);
    expect([...examples[0].name].length).toBeGreaterThan(190);
    expect([...examples[0].name].length).toBeLessThanOrEqual(200);
    expect(examples[0].name.startsWith('# Success')).toBe(true);
    expect(reasons(ctx, 'paths//pets/{petId}/get/responses/2XX')).toEqual(
      expect.arrayContaining(['응답 코드 범위(예: 2XX)를 대표 상태 코드(예: 200)로 바꿨습니다.', '긴 이름을 200자로 줄였습니다.']),
    );
    expect(reasons(ctx, 'paths//pets/{petId}/get/responses/4xx-custom')).toEqual([
      '올바른 HTTP 상태 코드가 아닌 응답 예시를 생략했습니다.',
    ]);
  });

  it('applies every scheme of one requirement: API key in the query and in a cookie', () => {
    expect(add.auth).toEqual({ type: 'apiKey', key: 'key', value: '{{AUTH_KEYQUERY_KEY}}', in: 'query' });
    expect(add.headers).toContainEqual(pair('Cookie', 'sid={{AUTH_KEYCOOKIE_KEY}}'));
  });

  it('prefers the JSON media type, keeps the given example and takes the first alternative', () => {
    expect(add.body?.mode).toBe('json');
    expect(JSON.parse(add.body!.text!)).toEqual({ name: 'Rex', owner: { login: 'rex-owner', password: 'planted-body-password' } });
    expect(reasons(ctx, 'paths//pets/post/requestBody')).toEqual(['여러 본문 미디어 형식 중 하나를 선택했습니다.']);
    expect(reasons(ctx, 'paths//pets/post/responses/201')).toContain('여러 스키마 대안 중 첫 번째로 예시를 만들었습니다.');
  });
});

describe('Swagger 2.0 petstore', () => {
  const { ws, ctx } = convert(fixture('swagger-petstore-2.0.json'));

  it('uses HTTPS when the document names no scheme, and reports it', () => {
    expect(ws.globals[0]).toEqual(pair('BASE_URL', 'https://petstore.example.com/v2'));
    expect(reasons(ctx, 'schemes')).toEqual(['서버 스킴이 없어 HTTPS 기본값을 사용했습니다.']);
  });

  it('makes http and https schemes two environments', () => {
    const { ws: two } = convert({ ...fixture('swagger-petstore-2.0.json'), schemes: ['http', 'https', 'ws'] });
    expect(two.environments.map((e) => [e.name, e.values![0].value])).toEqual([
      ['http', 'http://petstore.example.com/v2'],
      ['https', 'https://petstore.example.com/v2'],
    ]);
  });

  it('turns OAuth 2 into a bearer helper with a private, empty, secret global', () => {
    const add = byName(ws, 'Add a new pet to the store');
    expect(add.auth).toEqual({ type: 'bearer', token: '{{AUTH_PETSTORE_AUTH_TOKEN}}' });
    expect(ws.globals).toContainEqual({ key: 'AUTH_PETSTORE_AUTH_TOKEN', value: '', enabled: true, secret: true });
    expect(add.body).toMatchObject({ mode: 'json' });
    expect(JSON.parse(add.body!.text!)).toEqual({ name: 'doggie' });
    expect(add.headers).toEqual([pair('Content-Type', 'application/json')]);
  });

  it('reads parameters of Swagger form: x-example, items defaults, collection formats', () => {
    const find = byName(ws, 'findPetsByStatus');
    expect(find.auth).toEqual({ type: 'apiKey', key: 'api_key', value: '{{AUTH_API_KEY_KEY}}', in: 'query' });
    expect(find.query).toEqual([pair('status', '["available"]')]);
    expect(find.headers).toEqual([pair('X-Trace', 'trace-1')]);
    expect(reasons(ctx, 'paths//pet/findByStatus/get/parameters')).toEqual(['복합 파라미터 직렬화 옵션은 실행 전에 확인하세요.']);
    expect(find.examples).toEqual([
      { name: 'successful operation', status: '200', contentType: 'application/json', body: '[\n  {\n    "name": "doggie"\n  }\n]' },
      { name: 'Invalid status value', status: '400', contentType: 'text/plain', body: 'bad status' },
    ]);
  });

  it('imports form data as urlencoded fields, and reports file uploads', () => {
    const form = byName(ws, 'POST /pet/{petId}');
    expect(form.body).toMatchObject({ mode: 'urlencoded', fields: [pair('name', 'doggie'), pair('status', '')] });
    expect(form.auth).toMatchObject({ type: 'basic', username: '{{AUTH_BASIC_USERNAME}}' });
    const upload = byName(ws, 'POST /pet/{petId}/uploadImage');
    expect(upload.body?.mode).toBe('none');
    expect(reasons(ctx, 'paths//pet/{petId}/uploadImage/post/body')).toEqual(['multipart 또는 파일 본문은 가져오지 않았습니다.']);
  });
});

describe('local references', () => {
  const doc = {
    openapi: '3.0.0',
    components: {
      schemas: {
        'a/b': { type: 'string', example: 'slash' },
        'x~y': { type: 'string', example: 'tilde' },
        '한글': { type: 'integer', example: 7 },
        Base: { type: 'object', properties: { a: { type: 'string', example: 'base' } } },
        Self: { $ref: '#/components/schemas/Self' },
        Next: { type: 'object', properties: { next: { $ref: '#/components/schemas/Next' }, v: { type: 'boolean' } } },
        list: [{ type: 'string', example: 'first' }],
      },
    },
  };
  const cases: [string, unknown, unknown, string[]][] = [
    ['escaped slash', { $ref: '#/components/schemas/a~1b' }, 'slash', []],
    ['escaped tilde', { $ref: '#/components/schemas/x~0y' }, 'tilde', []],
    ['percent-encoded name', { $ref: '#/components/schemas/%ED%95%9C%EA%B8%80' }, 7, []],
    ['list index', { $ref: '#/components/schemas/list/0' }, 'first', []],
    ['siblings win over the target', { $ref: '#/components/schemas/Base', example: { a: 'own' } }, { a: 'own' }, []],
    ['external document', { $ref: 'other.yaml#/Pet' }, {}, ['외부 참조는 가져오거나 실행하지 않았습니다. 원본 자료를 확인하세요.']],
    ['missing target', { $ref: '#/components/schemas/Nope' }, {}, ['로컬 참조 대상을 찾지 못했습니다.']],
    ['bad percent-encoding', { $ref: '#/components/schemas/%E0%A4%A' }, {}, ['로컬 참조 경로를 확인하세요.']],
    ['reference to itself', { $ref: '#/components/schemas/Self' }, {}, ['순환하거나 너무 깊은 로컬 참조를 생략했습니다.']],
    [
      'cycle through a property',
      { $ref: '#/components/schemas/Next' },
      { next: {}, v: false },
      ['순환하거나 너무 깊은 로컬 참조를 생략했습니다.'],
    ],
  ];
  it.each(cases)('%s', (_label, schema, expected, issues) => {
    const ctx = createContext();
    expect(schemaExampleOf(doc, schema, ctx)).toEqual(expected);
    expect(ctx.issues.map((i) => i.reason)).toEqual(issues);
  });

  it('stops a chain of 40 references', () => {
    const schemas: Record<string, unknown> = { s40: { type: 'string', example: 'end' } };
    for (let i = 0; i < 40; i++) schemas[`s${i}`] = { $ref: `#/components/schemas/s${i + 1}` };
    const ctx = createContext();
    expect(schemaExampleOf({ components: { schemas } }, { $ref: '#/components/schemas/s1' }, ctx)).toBe('end');
    expect(ctx.issues).toEqual([]);
    expect(schemaExampleOf({ components: { schemas } }, { $ref: '#/components/schemas/s0' }, ctx)).toEqual({});
    expect(ctx.issues.map((i) => i.reason)).toEqual(['순환하거나 너무 깊은 로컬 참조를 생략했습니다.']);
  });

  it('keeps property names such as __proto__ as plain members', () => {
    const schema = JSON.parse('{"type":"object","properties":{"__proto__":{"type":"string","example":"p"},"ok":{"type":"integer"}}}');
    const example = schemaExampleOf({}, schema, createContext()) as Record<string, unknown>;
    expect(Object.getPrototypeOf(example)).toBe(Object.prototype);
    expect(JSON.stringify(example)).toBe('{"__proto__":"p","ok":0}');
  });
});

describe('schema examples', () => {
  const cases: [string, unknown, unknown][] = [
    ['example first', { type: 'integer', example: 5, default: 6 }, 5],
    ['default before enum', { type: 'string', default: 'd', enum: ['e'] }, 'd'],
    ['enum', { type: 'string', enum: ['e', 'f'] }, 'e'],
    ['primitive types', { type: 'object', properties: { i: { type: 'integer' }, n: { type: 'number' }, b: { type: 'boolean' }, z: { type: 'null' }, s: {} } }, { i: 0, n: 0, b: false, z: null, s: '' }],
    ['required only, no read-only', { properties: { a: { type: 'string' }, b: { type: 'string', readOnly: true }, c: { type: 'string' } }, required: ['a', 'b'] }, { a: '' }],
    ['allOf merges objects', { allOf: [{ properties: { a: { example: 1 } } }, { properties: { b: { example: 2 } } }, { type: 'string' }] }, { a: 1, b: 2 }],
    ['array of one item', { type: 'array', items: { type: 'string', example: 'x' } }, ['x']],
    ['first non-null type', { type: ['null', 'boolean'] }, false],
  ];
  it.each(cases)('%s', (_label, schema, expected) => {
    expect(schemaExampleOf({}, schema, createContext())).toEqual(expected);
  });

  it('uses at most the first 40 properties', () => {
    const properties = Object.fromEntries(Array.from({ length: 50 }, (_, i) => [`p${i}`, { type: 'integer' }]));
    expect(Object.keys(schemaExampleOf({}, { properties }, createContext()) as object)).toHaveLength(40);
  });

  it('limits depth to 8 levels', () => {
    let schema: Record<string, unknown> = { type: 'string', example: 'leaf' };
    for (let i = 0; i < 12; i++) schema = { type: 'object', properties: { x: schema } };
    const ctx = createContext();
    let value = schemaExampleOf({}, schema, ctx) as Record<string, unknown> | null;
    let depth = 0;
    while (value && typeof value === 'object') {
      value = value.x as Record<string, unknown> | null;
      depth++;
    }
    expect(value).toBeNull();
    expect(depth).toBe(9);
    expect(ctx.issues.map((i) => i.reason)).toEqual(['큰 스키마의 예시 생성 범위를 제한했습니다.']);
  });

  it('stops after 10,000 generated values in one import', () => {
    // Six levels of 40 properties would be 4 billion values without the bound.
    const schemas: Record<string, unknown> = {};
    for (let level = 0; level < 6; level++) {
      const child = level === 5 ? { type: 'integer' } : { $ref: `#/components/schemas/L${level + 1}` };
      schemas[`L${level}`] = { properties: Object.fromEntries(Array.from({ length: 40 }, (_, i) => [`p${i}`, child])) };
    }
    const doc = {
      openapi: '3.0.0',
      paths: {
        '/a': { post: { requestBody: { content: { 'application/json': { schema: { $ref: '#/components/schemas/L0' } } } } } },
        '/b': { post: { requestBody: { content: { 'application/json': { schema: { $ref: '#/components/schemas/L0' } } } } } },
      },
      components: { schemas },
    };
    const { ws, ctx } = convert(doc);
    expect(ws.requests).toHaveLength(2);
    expect(ws.requests[0].body!.text!.length).toBeGreaterThan(1000);
    // The second operation gets nothing past the bound.
    expect(ws.requests[1].body!.text).toBe('null');
    // Reported once per body, not once per value cut off.
    expect(ctx.issues.filter((i) => i.reason === '큰 스키마의 예시 생성 범위를 제한했습니다.').map((i) => i.path)).toEqual([
      'paths//a/post/requestBody',
      'paths//b/post/requestBody',
    ]);
  });
});

describe('bounds and names', () => {
  it('refuses a document with more than 2000 operations', () => {
    const paths = Object.fromEntries(Array.from({ length: 1001 }, (_, i) => [`/r${i}`, { get: {}, post: {} }]));
    expect(() => convert({ openapi: '3.0.0', paths })).toThrow('OpenAPI 요청은 최대 2000개입니다.');
    const fits = Object.fromEntries(Array.from({ length: 1000 }, (_, i) => [`/r${i}`, { get: {}, post: {} }]));
    expect(convert({ openapi: '3.0.0', paths: fits }).ws.requests).toHaveLength(2000);
  });

  it('names the workspace from the title, else the given name, else a fallback', () => {
    expect(convert({ openapi: '3.0.0', info: { title: '  ' } }, 'petstore.yaml').ws.name).toBe('petstore.yaml');
    expect(convert({ openapi: '3.0.0' }, '').ws.name).toBe('가져온 API');
  });

  it('uses an operation server before the path item and the document servers', () => {
    const { ws, ctx } = convert({
      openapi: '3.0.0',
      servers: [{ url: 'https://api.example.com' }],
      paths: {
        '/a': {
          servers: [{ url: 'https://item.example.com' }],
          get: { servers: [{ url: '/{ver}/', variables: { ver: { default: 'v3' } } }] },
          put: {},
        },
        '/b': { get: {} },
      },
    });
    expect(ws.requests.map((r) => [r.url, r.variables])).toEqual([
      ['/{{ver}}/a', [pair('ver', 'v3')]],
      ['https://item.example.com/a', []],
      ['{{BASE_URL}}/b', []],
    ]);
    // "/{ver}" starts neither with a scheme nor with a reference.
    expect(reasons(ctx, 'paths//a/get/servers[0]')).toEqual(['상대 서버 주소는 실행 전에 절대 주소로 확인하세요.']);
  });

  it('combines schemes of one requirement: a second key becomes a pair, a second HTTP helper is dropped', () => {
    const { ws, ctx } = convert({
      openapi: '3.0.0',
      components: {
        securitySchemes: {
          a: { type: 'apiKey', in: 'header', name: 'X-A' },
          b: { type: 'apiKey', in: 'query', name: 'b' },
          bearer: { type: 'http', scheme: 'bearer' },
          digest: { type: 'http', scheme: 'digest' },
          mtls: { type: 'mutualTLS' },
        },
      },
      paths: { '/a': { get: { security: [{ a: [], b: [], bearer: [], digest: [], mtls: [], missing: [] }] } } },
    });
    const request = ws.requests[0];
    expect(request.auth).toEqual({ type: 'apiKey', key: 'X-A', value: '{{AUTH_A_KEY}}', in: 'header' });
    expect(request.query).toEqual([pair('b', '{{AUTH_B_KEY}}')]);
    expect(reasons(ctx, 'paths//a/get/security')).toEqual([
      '여러 HTTP 인증 헬퍼를 동시에 적용할 수 없어 일부를 생략했습니다.',
      '지원하지 않는 인증 스키마를 적용하지 않았습니다.',
    ]);
    // The unused bearer scheme declares no variable.
    expect(ws.globals.map((g) => g.key)).toEqual(['BASE_URL', 'AUTH_A_KEY', 'AUTH_B_KEY']);
  });

  it('reports external example values and keeps Swagger text bodies as text', () => {
    const { ws: oas, ctx } = convert({
      openapi: '3.0.0',
      paths: {
        '/a': {
          post: {
            requestBody: {
              content: { 'application/json': { examples: { big: { externalValue: 'https://example.com/big.json' } }, schema: { type: 'object', properties: { n: { type: 'integer' } } } } },
            },
          },
        },
      },
    });
    expect(oas.requests[0].body!.text).toBe('{\n  "n": 0\n}');
    expect(reasons(ctx, 'paths//a/post/requestBody/examples')).toEqual(['외부 예시는 가져오지 않았습니다.']);

    const { ws: swagger } = convert({
      swagger: '2.0',
      schemes: ['http'],
      host: '127.0.0.1:8080',
      paths: { '/a': { put: { consumes: ['text/plain'], parameters: [{ in: 'body', name: 'b', schema: { type: 'string', example: 'raw text' } }] } } },
    });
    expect(swagger.globals[0]).toEqual(pair('BASE_URL', 'http://127.0.0.1:8080'));
    expect(swagger.requests[0].body).toMatchObject({ mode: 'text', text: 'raw text' });
    expect(swagger.requests[0].headers).toEqual([pair('Content-Type', 'text/plain')]);
  });

  it('keeps one Content-Type header: the chosen body media type', () => {
    const { ws } = convert({
      openapi: '3.0.0',
      paths: {
        '/a': {
          post: {
            parameters: [{ name: 'content-type', in: 'header', example: 'text/xml' }],
            requestBody: { content: { 'text/plain': { example: 'hi' } } },
          },
        },
      },
    });
    expect(ws.requests[0].headers).toEqual([pair('Content-Type', 'text/plain')]);
    expect(ws.requests[0].body).toMatchObject({ mode: 'text', text: 'hi' });
  });

  it.each([
    [['application/xml', 'application/json'], 'application/json'],
    [['application/xml', 'application/problem+json'], 'application/problem+json'],
    [['application/xml', 'application/x-www-form-urlencoded', 'text/plain'], 'application/x-www-form-urlencoded'],
    [['application/xml', 'text/csv'], 'text/csv'],
    [['application/xml', 'application/jsonl'], 'application/xml'],
  ])('chooses %j -> %s', (types, expected) => {
    expect(chooseMediaType(types)).toBe(expected);
  });

  it('names private auth variables in upper case within 100 characters', () => {
    expect(authVariableName('petstore-auth v2', 'TOKEN')).toBe('AUTH_PETSTORE_AUTH_V2_TOKEN');
    expect(authVariableName('x'.repeat(200), 'KEY')).toHaveLength(100);
  });
});
