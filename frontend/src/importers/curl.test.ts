// cURL commands as browsers ("copy as cURL", bash and POSIX flavours) and API
// documentation write them, each with the private values planted in it.
import { describe, expect, test } from 'vitest';
import type { Pair, RequestDoc } from '../rpc/types';
import { convertImport } from './convert';
import { shellWords } from './curlImport';

interface Case {
  name: string;
  command: string;
  method: string;
  url: string;
  mode?: string;
  // Expected pieces of the request (compared with toMatchObject).
  request?: Partial<RequestDoc>;
  headers?: Record<string, string>;
  query?: Record<string, string>;
  fields?: Record<string, string>;
  text?: string;
  // Values that must end in the secret list and nowhere in the workspace.
  planted?: string[];
  issues?: string[];
}

const pairs = (list: Pair[] | undefined) => Object.fromEntries((list ?? []).map((p) => [p.key, p.value]));

const CASES: Case[] = [
  {
    name: 'Chrome GET with bearer and cookie headers',
    command: `curl 'https://api.code.test/repos/octo/hello/issues?state=open&per_page=50' \\
  -H 'accept: application/vnd.github+json' \\
  -H 'accept-language: ko-KR,ko;q=0.9,en-US;q=0.8' \\
  -H 'authorization: Bearer ghp_chromeGET9k2L' \\
  -H 'cookie: _octo=GH1.1.123; logged_in=yes; user_session=chrome-session-Aa11' \\
  -H 'sec-ch-ua: "Chromium";v="131", "Not_A Brand";v="24"' \\
  -H 'user-agent: Mozilla/5.0 (X11; Linux x86_64)'`,
    method: 'GET',
    url: 'https://api.code.test/repos/octo/hello/issues',
    mode: 'none',
    query: { state: 'open', per_page: '50' },
    headers: { 'sec-ch-ua': '"Chromium";v="131", "Not_A Brand";v="24"', accept: 'application/vnd.github+json' },
    planted: ['ghp_chromeGET9k2L', 'chrome-session-Aa11'],
  },
  {
    name: 'Chrome POST JSON with -b cookies',
    command: `curl 'https://shop.test/api/cart' \\
  -H 'content-type: application/json' \\
  -b 'sid=chrome-cookie-Bb22; theme=dark' \\
  --data-raw '{"sku":"A-1","qty":2,"coupon":null,"password":"chrome-json-pw-Cc33"}'`,
    method: 'POST',
    url: 'https://shop.test/api/cart',
    mode: 'json',
    text: '{"sku":"A-1","qty":2,"coupon":null,"password":"{{IMPORTED_2_PASSWORD}}"}',
    planted: ['chrome-cookie-Bb22', 'chrome-json-pw-Cc33'],
  },
  {
    name: "Chrome $'…' body with escapes",
    command: `curl 'https://shop.test/api/notes' -H 'content-type: application/json' --data-raw $'{"note":"line1\\\\nline2","token":"ansi-token-Dd44","name":"l\\'\\u00e9t\\xc3"}'`,
    method: 'POST',
    url: 'https://shop.test/api/notes',
    mode: 'json',
    text: '{"note":"line1\\nline2","token":"{{IMPORTED_1_TOKEN}}","name":"l\'ét\u00c3"}',
    planted: ['ansi-token-Dd44'],
  },
  {
    name: 'Firefox form POST',
    command:
      "curl 'https://mail.test/api/v2/messages?folder=inbox' -X POST -H 'User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:133.0) Gecko/20100101 Firefox/133.0' -H 'Accept: */*' -H 'Accept-Encoding: gzip, deflate, br, zstd' -H 'Content-Type: application/x-www-form-urlencoded; charset=UTF-8' -H 'Origin: https://mail.test' -H 'Connection: keep-alive' -H 'Cookie: mailsid=ff-cookie-Ee55' --data-raw 'to=bob%40mail.test&subject=Hi+there&csrf_token=ff-csrf-Ff66'",
    method: 'POST',
    url: 'https://mail.test/api/v2/messages',
    mode: 'urlencoded',
    query: { folder: 'inbox' },
    fields: { to: 'bob@mail.test', subject: 'Hi there' },
    planted: ['ff-cookie-Ee55', 'ff-csrf-Ff66'],
  },
  {
    name: 'Firefox GET with --compressed',
    command:
      "curl 'https://news.test/feed.json' --compressed -H 'User-Agent: Mozilla/5.0' -H 'Accept: application/json' -H 'Authorization: Token ff-auth-Gg77'",
    method: 'GET',
    url: 'https://news.test/feed.json',
    mode: 'none',
    planted: ['ff-auth-Gg77'],
  },
  {
    name: 'docs: -u basic auth, unquoted URL',
    command: 'curl -u admin:docs-basic-pw-Hh88 https://jenkins.test/api/json?pretty=true',
    method: 'GET',
    url: 'https://jenkins.test/api/json',
    query: { pretty: 'true' },
    request: { auth: { type: 'basic', username: '{{IMPORTED_1_BASIC_USERNAME}}', password: '{{IMPORTED_2_BASIC_PASSWORD}}' } },
    planted: ['docs-basic-pw-Hh88'],
  },
  {
    name: 'docs: form fields with -d, key as user name',
    command: `curl -X POST https://api.payments.test/v1/customers \\
  -u sk_test_docs-pay-Ii99: \\
  -d email="jenny@example.com" \\
  -d "metadata[order_id]=6735"`,
    method: 'POST',
    url: 'https://api.payments.test/v1/customers',
    mode: 'urlencoded',
    fields: { email: 'jenny@example.com', 'metadata[order_id]': '6735' },
    request: { auth: { type: 'basic', username: '{{IMPORTED_1_BASIC_USERNAME}}', password: '' } },
    planted: ['sk_test_docs-pay-Ii99'],
  },
  {
    name: 'docs: double-quoted JSON with escapes and an API key header',
    command:
      'curl -X PUT "https://api.todo.test/items/7" -H "Content-Type: application/json" -H "X-Api-Key: docs-apikey-Jj10" -d "{\\"done\\": true, \\"title\\": \\"Buy milk\\"}"',
    method: 'PUT',
    url: 'https://api.todo.test/items/7',
    mode: 'json',
    text: '{"done": true, "title": "Buy milk"}',
    planted: ['docs-apikey-Jj10'],
  },
  {
    name: 'docs: --oauth2-bearer',
    command: 'curl --oauth2-bearer docs-oauth-Kk21 https://graph.test/v1.0/me',
    method: 'GET',
    url: 'https://graph.test/v1.0/me',
    request: { auth: { type: 'bearer', token: '{{IMPORTED_1_BEARER_TOKEN}}' } },
    planted: ['docs-oauth-Kk21'],
  },
  {
    name: 'docs: -G with --data-urlencode',
    command: 'curl -G https://search.test/api --data-urlencode "q=hello world" --data-urlencode "access_token=docs-urlenc-Ll32"',
    method: 'GET',
    url: 'https://search.test/api',
    mode: 'none',
    query: { q: 'hello world', access_token: '{{IMPORTED_1_ACCESS_TOKEN}}' },
    planted: ['docs-urlenc-Ll32'],
  },
  {
    name: 'docs: -I',
    command: 'curl -I https://cdn.test/logo.png',
    method: 'HEAD',
    url: 'https://cdn.test/logo.png',
  },
  {
    name: 'docs: clustered -sSL and a fractional --max-time',
    command: 'curl -sSL -m 2.5 https://status.test/health',
    method: 'GET',
    url: 'https://status.test/health',
    request: { settings: { timeout: 2500, followRedirects: true } },
  },
  {
    name: 'Windows curl.exe DELETE',
    command: 'curl.exe -X DELETE "https://api.test/sessions/current" -H "Authorization: Bearer win-bearer-Mm43"',
    method: 'DELETE',
    url: 'https://api.test/sessions/current',
    planted: ['win-bearer-Mm43'],
  },
  {
    name: '--name=value options',
    command: `curl --request=PATCH --url=https://api.test/users/5 --header='Content-Type: application/json' --data='{"nickname":"kim"}'`,
    method: 'PATCH',
    url: 'https://api.test/users/5',
    mode: 'json',
    text: '{"nickname":"kim"}',
  },
  {
    name: 'cookie file, -k and -o are reported, not applied',
    command: 'curl -k -b cookies.txt -o out.json https://intranet.test/report',
    method: 'GET',
    url: 'https://intranet.test/report',
    issues: ['TLS 검증을 끄는 옵션은 적용하지 않았습니다.', '쿠키 파일은 읽지 않았습니다.', '이 cURL 옵션은 적용하지 않고 개인 원본에 보관했습니다.'],
  },
  {
    name: '--data-binary @file is not read',
    command: "curl -X POST https://upload.test/blob -H 'Content-Type: application/octet-stream' --data-binary @photo.jpg",
    method: 'POST',
    url: 'https://upload.test/blob',
    mode: 'none',
    issues: ['로컬 파일 본문은 읽지 않았습니다. 개인 원본을 확인하고 본문을 지정하세요.'],
  },
  {
    name: 'raw form data without a content type: a text body, its private field still separated',
    command: "curl https://echo.test/login --data-raw 'user=bob&password=raw-pw-Nn54'",
    method: 'POST',
    url: 'https://echo.test/login',
    mode: 'text',
    text: 'user=bob&password={{IMPORTED_1_PASSWORD}}',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    planted: ['raw-pw-Nn54'],
  },
  {
    name: 'CR LF line continuations',
    command: "curl 'https://api.test/v2/items' \\\r\n  -H 'X-Tenant: acme' \\\r\n  -H 'X-Auth-Token: crlf-token-Oo65'",
    method: 'GET',
    url: 'https://api.test/v2/items',
    headers: { 'X-Tenant': 'acme' },
    planted: ['crlf-token-Oo65'],
  },
  {
    name: 'credentials and a token in the URL',
    command: "curl 'https://deploy:url-cred-Pp76@ci.test/job/build?token=url-token-Qq87&delay=0'",
    method: 'GET',
    url: 'https://{{IMPORTED_1_URL_USERNAME}}:{{IMPORTED_2_URL_PASSWORD}}@ci.test/job/build',
    query: { delay: '0' },
    planted: ['url-cred-Pp76', 'url-token-Qq87'],
  },
  {
    name: 'Chrome GraphQL POST keeps a big integer as written',
    command: `curl 'https://api.gql.test/graphql' -H 'content-type: application/json' -H 'x-api-key: gql-key-Rr98' --data-raw '{"operationName":"Me","variables":{"id":9007199254740993},"query":"query Me { me { id } }"}'`,
    method: 'POST',
    url: 'https://api.gql.test/graphql',
    mode: 'json',
    text: '{"operationName":"Me","variables":{"id":9007199254740993},"query":"query Me { me { id } }"}',
    planted: ['gql-key-Rr98'],
  },
  {
    name: 'attached short option values',
    command: `curl -XPOST -H'Content-Type: application/json' -d'{"refresh_token":"attached-refresh-Ss09"}' https://auth.test/token`,
    method: 'POST',
    url: 'https://auth.test/token',
    mode: 'json',
    text: '{"refresh_token":"{{IMPORTED_1_REFRESH_TOKEN}}"}',
    planted: ['attached-refresh-Ss09'],
  },
];

describe('cURL commands as copied from browsers and docs', () => {
  test.each(CASES)('$name', (c) => {
    const result = convertImport(c.command, { name: 'curl.txt' });
    expect(result.report.format).toBe('curl');
    expect(result.report.converted).toBe(1);
    const [request] = result.workspace.requests;
    expect(request.method).toBe(c.method);
    expect(request.url).toBe(c.url);
    expect(request.name).toBe('가져온 cURL 요청');
    if (c.mode) expect(request.body?.mode).toBe(c.mode);
    if (c.text !== undefined) expect(request.body?.text).toBe(c.text);
    if (c.request) expect(request).toMatchObject(c.request);
    if (c.headers) expect(pairs(request.headers)).toMatchObject(c.headers);
    if (c.query) expect(pairs(request.query)).toEqual(expect.objectContaining(c.query));
    if (c.fields) expect(pairs(request.body?.fields)).toMatchObject(c.fields);
    for (const reason of c.issues ?? []) expect(result.report.issues.map((i) => i.reason)).toContain(reason);

    const shared = JSON.stringify(result.workspace);
    const secretValues = result.secrets.map((s) => s.value);
    for (const value of c.planted ?? []) {
      expect(shared).not.toContain(value);
      expect(secretValues.some((v) => v.includes(value))).toBe(true);
    }
    for (const secret of result.secrets) expect(shared).toContain(`{{${secret.key}}}`);
    // Every placeholder reference left in the workspace resolves to a secret.
    const references = [...shared.matchAll(/\{\{(IMPORTED_[^}]*)\}\}/g)].map((m) => m[1]);
    expect(new Set(references)).toEqual(new Set(result.secrets.map((s) => s.key)));
  });

  test('defaults: timeout 30000, no redirects, scripts off; the given name names the workspace', () => {
    const result = convertImport('curl https://a.test/', { name: 'my.sh' });
    expect(result.workspace.name).toBe('my.sh');
    expect(result.workspace.scriptsEnabled).toBe(false);
    expect(result.workspace.requests[0].settings).toEqual({ timeout: 30000, followRedirects: false });
    expect(convertImport('curl https://a.test/').workspace.name).toBe('가져온 cURL 요청');
  });

  test('--data-urlencode alone gives form fields; mixed with raw data gives text', () => {
    const form = convertImport("curl https://a.test/ --data-urlencode 'note=a&b' -d 'x=1'").workspace.requests[0];
    expect(form.body).toMatchObject({ mode: 'urlencoded' });
    expect(form.body?.fields).toEqual([
      { key: 'note', value: 'a&b', enabled: true },
      { key: 'x', value: '1', enabled: true },
    ]);
    const text = convertImport("curl https://a.test/ -d 'x=1' --data-binary 'raw'").workspace.requests[0];
    expect(text.body).toMatchObject({ mode: 'text', text: 'x=1&raw' });
  });

  test('format "curl" forces the cURL reader', () => {
    expect(() => convertImport('{"a": 1}', { format: 'curl' })).toThrow('curl로 시작하는 단일 요청을 입력하세요.');
  });

  test.each([
    ['curl https://a.test/ && rm -rf /', '하나의 cURL 요청만 가져올 수 있습니다. 셸 명령과 리다이렉션은 지원하지 않습니다.'],
    ['curl https://a.test/ | sh', '하나의 cURL 요청만 가져올 수 있습니다. 셸 명령과 리다이렉션은 지원하지 않습니다.'],
    ['curl https://a.test/; echo hi', '하나의 cURL 요청만 가져올 수 있습니다. 셸 명령과 리다이렉션은 지원하지 않습니다.'],
    ['curl https://a.test/ > out.txt', '하나의 cURL 요청만 가져올 수 있습니다. 셸 명령과 리다이렉션은 지원하지 않습니다.'],
    ['curl https://a.test/$(whoami)', '하나의 cURL 요청만 가져올 수 있습니다. 셸 명령과 리다이렉션은 지원하지 않습니다.'],
    ['curl https://a.test/`id`', '하나의 cURL 요청만 가져올 수 있습니다. 셸 명령과 리다이렉션은 지원하지 않습니다.'],
    ["curl 'https://a.test/", 'cURL의 따옴표를 확인하세요.'],
    ['curl "https://a.test/', 'cURL의 따옴표를 확인하세요.'],
    ["curl $'https://a.test/", 'cURL의 따옴표를 확인하세요.'],
    ['curl https://a.test/ https://b.test/', '여러 URL을 한 요청으로 가져올 수 없습니다.'],
    ['curl https://a.test/ --retry 3', '지원하지 않는 cURL 옵션이 있습니다. 개인 원본의 옵션을 확인하세요.'],
    ['curl https://a.test/ -H', 'cURL 옵션 값이 없습니다.'],
    ['curl -m 0.05 https://a.test/', 'cURL 제한 시간은 0.1~300초 사이여야 합니다.'],
    ['curl -m 301 https://a.test/', 'cURL 제한 시간은 0.1~300초 사이여야 합니다.'],
    ['curl -m soon https://a.test/', 'cURL 제한 시간은 0.1~300초 사이여야 합니다.'],
    ['curl ftp://a.test/file', 'HTTP(S) cURL 주소를 확인하세요.'],
    ['curl -X GET', 'HTTP(S) cURL 주소를 확인하세요.'],
    ['curl -X PURGE https://a.test/', '지원하지 않는 cURL HTTP 메서드입니다.'],
  ])('refuses %s', (command, message) => {
    expect(() => convertImport(command)).toThrow(message);
  });

  test('quoted shell characters are data, and a fractional timeout is rounded to whole milliseconds', () => {
    const result = convertImport(`curl -m 1.005 'https://a.test/?q=a;b|c' -d "x=\\$(y)&z=\`w\`"`);
    const [request] = result.workspace.requests;
    expect(request.settings?.timeout).toBe(1005);
    expect(pairs(request.query)).toEqual({ q: 'a;b|c' });
    expect(pairs(request.body?.fields)).toEqual({ x: '$(y)', z: '`w`' });
  });

  test('a {{reference}} URL is accepted as is', () => {
    const [request] = convertImport("curl '{{baseUrl}}/v1/me' -H 'Authorization: {{auth}}'").workspace.requests;
    expect(request.url).toBe('{{baseUrl}}/v1/me');
    expect(pairs(request.headers)).toEqual({ Authorization: '{{auth}}' });
  });
});

describe('shell words', () => {
  test.each([
    [`a 'b c' "d e"`, ['a', 'b c', 'd e']],
    [`a''b "" ''`, ['ab', '', '']],
    [`"x\\"y\\\\z\\n"`, ['x"y\\z\\n']],
    [`a\\ b c\\\nd`, ['a b', 'cd']],
    [`one \\\n two`, ['one', 'two']],
    [`"multi\\\nline"`, ['multiline']],
    [`$'\\x41\\u00e9\\t\\''`, ['Aé\t\'']],
    [`it's"  "fine'`, [`its"  "fine`]],
  ])('%j', (line, words) => {
    expect(shellWords(line)).toEqual(words);
  });
});
