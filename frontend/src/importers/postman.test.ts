// Postman collections and environments: the bookshop fixtures are shaped like
// real exports (folders, auth at three levels, variables, form, raw and
// GraphQL bodies, examples, scripts) with private values planted throughout.
import { describe, expect, test } from 'vitest';
import type { Pair, RequestDoc } from '../rpc/types';
import { convertImport, importCall } from './convert';
import collectionText from './fixtures/postman-collection.json?raw';
import environmentText from './fixtures/postman-environment.json?raw';

const pairs = (list: Pair[] | undefined) => Object.fromEntries((list ?? []).map((p) => [p.key, p.value]));

function sequentialIds() {
  let n = 0;
  return () => `id-${++n}`;
}

const COLLECTION_SECRETS = [
  'coll-bearer-Q7x91LmZ',
  'coll-client-secret-Hh29',
  'url-pass-Zk81',
  'url-query-key-Pp44',
  'folder-apikey-Vb62',
  'req-cookie-Tt55',
  'body-password-Jq83',
  'body-password-dup-Wd20',
  'script-token-Gg17',
  'script-password-Nn48',
  'script-bearer-Ll09',
  'hdr-basic-Mm36',
  'basic-password-Rr72',
  'form-card-token-Cc05',
  'example-token-Ee66',
  'query-token-Ss21',
  'gql-apikey-Kk13',
];

describe('a Postman v2.1 collection', () => {
  const text = collectionText;
  const result = convertImport(text, { name: 'bookshop.postman_collection.json', newId: sequentialIds() });
  const { workspace, report, secrets } = result;
  const byName = (name: string) => workspace.requests.find((r) => r.name === name) as RequestDoc;

  test('every planted private value leaves the shared workspace for the secret list', () => {
    const shared = JSON.stringify(workspace);
    const values = secrets.map((s) => s.value);
    for (const planted of COLLECTION_SECRETS) {
      expect(shared, planted).not.toContain(planted);
      expect(values.some((v) => v.includes(planted)), planted).toBe(true);
    }
    const references = new Set([...shared.matchAll(/\{\{(IMPORTED_[^}]*)\}\}/g)].map((m) => m[1]));
    expect(references).toEqual(new Set(secrets.map((s) => s.key)));
    expect(secrets.every((s) => s.scope === undefined)).toBe(true);
  });

  test('report, source and the workspace frame', () => {
    expect(report).toMatchObject({ format: 'postman', sourceName: 'bookshop.postman_collection.json', converted: 6 });
    expect(result.source).toEqual({ format: 'postman', name: 'bookshop.postman_collection.json', text });
    expect(workspace.name).toBe('Bookshop API');
    expect(workspace.scriptsEnabled).toBe(false);
    expect(pairs(workspace.globals)).toMatchObject({ baseUrl: 'https://api.bookshop.test/v1', pageSize: '25' });
    expect(importCall(result).method).toBe('import_workspace');
  });

  test('folders nest and requests keep their folder and running order', () => {
    const folder = (name: string) => workspace.folders.find((f) => f.name === name)!;
    expect(folder('Books').parentId).toBeNull();
    expect(folder('Reviews').parentId).toBe(folder('Books').id);
    expect(folder('Orders').parentId).toBeNull();
    expect(workspace.requests.map((r) => [r.name, r.order])).toEqual([
      ['List books', 0],
      ['Get book', 1],
      ['Add review', 2],
      ['Place order', 3],
      ['Upload receipt', 4],
      ['Search (GraphQL)', 5],
    ]);
    expect(byName('Add review').folderId).toBe(folder('Reviews').id);
  });

  test('auth is inherited from the collection and folders and overridden by the request', () => {
    expect(byName('List books').auth).toMatchObject({ type: 'apiKey', key: 'X-Shop-Key', in: 'header' });
    // One placeholder for a credential that many requests inherit.
    expect(byName('List books').auth?.value).toBe(byName('Get book').auth?.value);
    expect(byName('Add review').auth).toEqual({ type: 'none' });
    expect(byName('Place order').auth?.type).toBe('basic');
    expect(byName('Upload receipt').auth?.type).toBe('bearer');
    expect(byName('Search (GraphQL)').auth?.token).toBe(byName('Upload receipt').auth?.token);
  });

  test('variables merge down the tree and path variables become references', () => {
    expect(byName('Get book').url).toBe('{{baseUrl}}/books/{{bookId}}');
    expect(pairs(byName('Get book').variables)).toEqual({ shelf: 'fiction', bookId: '42' });
    expect(byName('List books').url).toBe('{{baseUrl}}/books');
    expect(byName('List books').query).toEqual([
      { key: 'limit', value: '{{pageSize}}', enabled: true },
      { key: 'shelf', value: '{{shelf}}', enabled: true },
      { key: 'debug', value: '1', enabled: false },
    ]);
    expect(byName('Place order').url).toBe('https://orders.bookshop.test:8443/v1/orders');
  });

  test('bodies: JSON changed only in its private string literals, form fields, GraphQL', () => {
    const review = byName('Add review').body!;
    expect(review.mode).toBe('json');
    const original = JSON.parse(text).item[0].item[2].item[0].request.body.raw as string;
    expect(review.text).toBe(
      original
        .replace('"body-password-Jq83"', `"{{${secrets.find((s) => s.value === 'body-password-Jq83')!.key}}}"`)
        .replace('"body-password-dup-Wd20"', `"{{${secrets.find((s) => s.value === 'body-password-dup-Wd20')!.key}}}"`),
    );
    expect(review.text).toContain('"big": 12345678901234567890');
    expect(review.text).toContain('"ratio": 1.0');
    expect(review.text).toContain('"bookId": {{bookId}}');
    expect(pairs(byName('Place order').body?.fields)).toMatchObject({ isbn: '978-0441013593', quantity: '2' });
    expect(byName('Search (GraphQL)').body).toMatchObject({ mode: 'graphql', query: 'query($q: String!) { search(q: $q) { id } }' });
    expect(byName('Upload receipt').body?.mode).toBe('none');
  });

  test('scripts: collection, folder and request scripts joined parent first; private literals replaced', () => {
    const list = byName('List books').scripts!;
    expect(list.preRequest).toBe("pm.variables.set('requestStartedAt', Date.now());");
    expect(list.tests).toBe("pm.test('status 2xx', () => pm.response.to.be.success);");
    const order = byName('Place order').scripts!;
    expect(order.preRequest?.split('\n')[0]).toBe("pm.variables.set('requestStartedAt', Date.now());");
    expect(order.preRequest).toMatch(/const accessToken = "\{\{IMPORTED_\d+_ACCESSTOKEN\}\}";/);
    expect(order.preRequest).toMatch(/pm\.environment\.set\("password", "\{\{IMPORTED_\d+_PASSWORD\}\}"\);/);
    expect(order.preRequest).toMatch(/value: "\{\{IMPORTED_\d+_SCRIPT_AUTHORIZATION\}\}"/);
    expect(order.tests).toBe("pm.test('created', () => pm.response.to.have.status(201));");
  });

  test('examples: status, content type, names; an unknown code becomes default with an issue', () => {
    expect(byName('List books').examples).toEqual([
      {
        name: 'Two books',
        status: '200',
        contentType: 'application/json; charset=utf-8',
        body: '[{"id": 9007199254740993, "title": "Dune", "price": 1.0}]',
      },
      { name: 'Broken upstream', status: 'default', contentType: 'text/plain', body: 'upstream said no' },
    ]);
    expect(byName('Place order').examples?.[0]).toMatchObject({ status: '201', contentType: 'application/json' });
    expect(byName('Place order').description).toBe('Places an order.');
  });

  test('what could not be converted is reported where it was', () => {
    expect(report.issues).toEqual(
      expect.arrayContaining([
        { path: 'item[0]/item[0]/response[1]/status', reason: expect.stringContaining('default') },
        { path: 'item[1]/item[1]', reason: '이름과 값으로 나눌 수 없는 헤더를 생략했습니다.' },
        { path: 'item[1]/item[1]/body', reason: '지원하지 않는 본문 형식은 적용하지 않았습니다. 파일과 multipart 원본은 개인 원본에 보관했습니다.' },
        { path: 'item[1]/item[3]/method', reason: '지원하지 않는 HTTP 메서드의 요청을 생략했습니다.' },
        { path: 'item[1]/item[4]', reason: '요청이 없는 항목을 생략했습니다.' },
        { path: `requests/${byName('Add review').id}/body`, reason: 'JSON의 명시적 비밀 필드 값을 변수 참조로 바꿨습니다.' },
        { path: `requests/${byName('Add review').id}/headers`, reason: '비밀값을 개인 저장소로 옮기고 공유 문서에는 변수 참조만 남겼습니다.' },
        { path: 'globals', reason: '주소에 포함된 인증 비밀값을 개인 변수 참조로 바꿨습니다.' },
      ]),
    );
    expect(report.issues.some((i) => i.path === 'info/schema')).toBe(false);
  });
});

describe('a Postman environment file', () => {
  const text = environmentText;
  const result = convertImport(text, { name: 'staging.postman_environment.json', newId: sequentialIds() });

  test('becomes environments only, sent with import_environments and environment-scoped secrets', () => {
    const { workspace, secrets } = result;
    expect(result.report).toMatchObject({ format: 'postman-environment', converted: 0 });
    expect(workspace.name).toBe('Bookshop staging');
    expect(workspace.requests).toEqual([]);
    const [environment] = workspace.environments;
    expect(environment.name).toBe('Bookshop staging');
    expect(pairs(environment.values)).toMatchObject({ baseUrl: 'https://staging.bookshop.test/v1', emptyToken: '' });
    expect(environment.values?.find((v) => v.key === 'emptyToken')).toEqual({ key: 'emptyToken', value: '', enabled: false, secret: true });
    const shared = JSON.stringify(workspace);
    for (const planted of ['env-apikey-Uu90', 'env-signing-Yy31', 'env-db-pass-Ii57']) {
      expect(shared).not.toContain(planted);
      expect(secrets).toContainEqual(expect.objectContaining({ value: planted, scope: environment.id }));
    }
    const call = importCall(result);
    expect(call.method).toBe('import_environments');
    expect(call.params).toEqual({ environments: workspace.environments, secrets, source: result.source });
  });

  test('a collection with globals and no request goes to import_workspace so the globals stay', () => {
    const doc = { info: { name: 'Vars only' }, item: [], variable: [{ key: 'token', value: 'g-token-1' }], environment: { name: 'E', values: [{ key: 'k', value: 'v' }] } };
    const r = convertImport(JSON.stringify(doc));
    expect(r.workspace.requests).toEqual([]);
    expect(importCall(r).method).toBe('import_workspace');
    expect(r.secrets).toEqual([{ key: 'IMPORTED_1_TOKEN', value: 'g-token-1' }]);
  });
});

describe('Postman edge cases', () => {
  const collection = (items: unknown[], extra: Record<string, unknown> = {}) =>
    JSON.stringify({ info: { name: 'C', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' }, item: items, ...extra });

  test('the first private value is IMPORTED_1_ plus the header name, reported at the headers path', () => {
    const r = convertImport(collection([{ name: 'r', request: { url: 'https://a.test/', header: [{ key: 'Authorization', value: 'Bearer abc' }] } }]), { newId: sequentialIds() });
    const [request] = r.workspace.requests;
    expect(request.headers).toEqual([{ key: 'Authorization', value: '{{IMPORTED_1_AUTHORIZATION}}', enabled: true }]);
    expect(r.secrets).toEqual([{ key: 'IMPORTED_1_AUTHORIZATION', value: 'Bearer abc' }]);
    expect(r.report.issues).toContainEqual({ path: `requests/${request.id}/headers`, reason: '비밀값을 개인 저장소로 옮기고 공유 문서에는 변수 참조만 남겼습니다.' });
  });

  test('a placeholder name already used as a key is skipped', () => {
    const r = convertImport(
      collection([{ name: 'r', request: { url: 'https://a.test/', header: [{ key: 'Authorization', value: 'Bearer abc' }] } }], {
        variable: [{ key: 'IMPORTED_1_AUTHORIZATION', value: '' }],
      }),
    );
    expect(r.secrets).toEqual([{ key: 'IMPORTED_2_AUTHORIZATION', value: 'Bearer abc' }]);
  });

  test('a v2.0 collection (object auth, text request, text header) converts with a schema issue', () => {
    const r = convertImport(
      JSON.stringify({
        collection: {
          info: { name: 'Old', schema: 'https://schema.getpostman.com/json/collection/v1.0.0/collection.json' },
          item: [
            { name: 'plain', request: 'https://old.test/ping?x=1' },
            { name: 'auth', request: { url: 'https://old.test/me', method: 'get', header: 'Accept: */*\nX-Token: hdr-1', auth: { type: 'bearer', bearer: { token: 'old-bearer-2' } } } },
          ],
        },
      }),
    );
    expect(r.report.issues[0]).toEqual({ path: 'info/schema', reason: '검증 대상은 Postman Collection v2.1 형식입니다. 다른 버전은 지원되는 필드만 변환했습니다.' });
    expect(r.workspace.requests[0]).toMatchObject({ url: 'https://old.test/ping', query: [{ key: 'x', value: '1', enabled: true }] });
    expect(r.workspace.requests[1]).toMatchObject({ method: 'GET', auth: { type: 'bearer', token: '{{IMPORTED_2_BEARER_TOKEN}}' } });
    expect(pairs(r.workspace.requests[1].headers)).toEqual({ Accept: '*/*', 'X-Token': '{{IMPORTED_1_X_TOKEN}}' });
  });

  test('an unquoted reference in a JSON body does not stop its password from being separated', () => {
    const body = '{"id": {{userId}}, "password": "hunter2"}';
    const r = convertImport(collection([{ name: 'r', request: { method: 'POST', url: 'https://a.test/', body: { mode: 'raw', raw: body, options: { raw: { language: 'json' } } } } }]));
    expect(r.workspace.requests[0].body?.text).toBe('{"id": {{userId}}, "password": "{{IMPORTED_1_PASSWORD}}"}');
    expect(r.secrets).toEqual([{ key: 'IMPORTED_1_PASSWORD', value: 'hunter2' }]);
  });

  test('unsupported auth and unknown script events are reported', () => {
    const r = convertImport(
      collection([
        {
          name: 'r',
          event: [{ listen: 'beforeSend', script: { exec: ['console.log(1)'] } }],
          request: { url: 'https://a.test/', auth: { type: 'oauth2', oauth2: [{ key: 'accessToken', value: 'x' }] } },
        },
      ]),
    );
    const id = r.workspace.requests[0].id;
    expect(r.workspace.requests[0].auth).toEqual({ type: 'none' });
    expect(r.report.issues).toEqual(
      expect.arrayContaining([
        { path: 'item[0]/event', reason: '알 수 없는 스크립트 이벤트는 개인 원본에 보관했습니다.' },
        { path: 'item[0]/auth', reason: '지원하지 않는 인증 형식은 적용하지 않았습니다. 개인 원본을 확인하고 인증을 다시 설정하세요.' },
      ]),
    );
    expect(id).toBeTruthy();
  });

  test('a long name is cut to 200 characters with an issue', () => {
    const long = '가'.repeat(250);
    const r = convertImport(collection([{ name: long, request: 'https://a.test/' }]));
    expect(r.workspace.requests[0].name).toBe('가'.repeat(200));
    expect(r.report.issues).toContainEqual({ path: 'item[0]/name', reason: '긴 이름을 200자로 줄였습니다.' });
  });

  test.each([
    ['no info', JSON.stringify({ collection: { info: {}, item: {} } }), 'Postman 컬렉션의 info와 item을 확인하세요.'],
    ['a non-object item', JSON.stringify({ info: { name: 'x' }, item: [3] }), '컬렉션 항목 수나 형식을 확인하세요.'],
    [
      'more than 2000 items',
      JSON.stringify({ info: { name: 'x' }, item: Array.from({ length: 2001 }, (_, i) => ({ name: `r${i}`, request: 'https://a.test/' })) }),
      '컬렉션 항목 수나 형식을 확인하세요.',
    ],
    [
      'folders nested 52 deep',
      JSON.stringify({ info: { name: 'x' }, item: [Array.from({ length: 52 }).reduce<unknown>((inner) => ({ name: 'f', item: [inner] }), { name: 'r', request: 'https://a.test/' })] }),
      '컬렉션 폴더 계층이 너무 깊습니다.',
    ],
    ['a URL that is a number', JSON.stringify({ info: { name: 'x' }, item: [{ name: 'r', request: { url: 5 } }] }), '요청 주소 형식을 확인하세요.'],
    ['a header name over 200 characters', JSON.stringify({ info: { name: 'x' }, item: [{ name: 'r', request: { url: 'https://a.test/', header: [{ key: 'x'.repeat(201), value: '' }] } }] }), '변수 또는 헤더 이름이 너무 깁니다.'],
    ['a body nested 60 deep', JSON.stringify({ info: { name: 'x' }, item: [{ name: 'r', request: { url: 'https://a.test/', body: { mode: 'raw', raw: '['.repeat(60) + ']'.repeat(60), options: { raw: { language: 'json' } } } } }] }), 'JSON 본문의 계층이 너무 깊습니다.'],
  ])('refuses %s', (_, text, message) => {
    expect(() => convertImport(text)).toThrow(message);
  });

  test('2000 requests spread over folders fit', () => {
    const folders = Array.from({ length: 40 }, (_, f) => ({ name: `f${f}`, item: Array.from({ length: 50 }, (_, i) => ({ name: `r${i}`, request: 'https://a.test/' })) }));
    const r = convertImport(JSON.stringify({ info: { name: 'x' }, item: folders }));
    expect(r.report.converted).toBe(2000);
    expect(r.workspace.folders).toHaveLength(40);
  });

  test('a folder chain 50 deep is accepted', () => {
    const deep = Array.from({ length: 50 }).reduce<unknown>((inner) => ({ name: 'f', item: [inner] }), { name: 'r', request: 'https://a.test/' });
    const r = convertImport(JSON.stringify({ info: { name: 'x' }, item: [deep] }));
    expect(r.workspace.folders).toHaveLength(50);
    expect(r.report.converted).toBe(1);
  });
});
