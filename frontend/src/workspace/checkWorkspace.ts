// The page's own check of a whole workspace, run before import and export so
// the person hears about a problem before the core refuses it. Its limits
// follow the core's validation, so every document the core accepts passes
// here too; the messages are the page's.

const FORM = ' 형식을 확인하세요.';
const VALUE = ' 값을 확인하세요.';
const LIST = ' 목록을 확인하세요.';
const ENABLED = ' 사용 여부를 확인하세요.';
const TOO_BIG = ' 목록이 너무 큽니다.';

const MAX_LIST = 2000;
const MAX_NAME_BYTES = 800;
const MAX_VALUE_BYTES = 1_048_576;
const MAX_DOCUMENT_BYTES = 33_554_432;
const ID = /^[A-Za-z0-9_-]{1,80}$/;
const VARIABLE = /^[A-Za-z_][A-Za-z0-9_.-]{0,199}$/;
const METHODS = new Set(['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS']);
const BODY_MODES = new Set(['none', 'json', 'text', 'urlencoded', 'graphql']);
// The core also accepts the spellings older files carry.
const AUTH_TYPES = new Set(['none', 'bearer', 'basic', 'apiKey', 'apikey', 'api-key']);
const CHECK_TYPES = new Set(['status', 'jsonEquals', 'jsonExists', 'contains', 'duration']);

type Obj = Record<string, unknown>;

const encoder = new TextEncoder();
function bytes(text: string): number {
  return encoder.encode(text).length;
}

function fail(message: string): never {
  throw new Error(message);
}

function isObject(value: unknown): value is Obj {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function object(value: unknown, label: string): Obj {
  return isObject(value) ? value : fail(label + FORM);
}

// A UTF-16 unit is at most 3 bytes of UTF-8: most texts need no encoding.
function withinBytes(value: string, maxBytes: number): boolean {
  return value.length * 3 <= maxBytes || bytes(value) <= maxBytes;
}

function text(value: unknown, maxBytes: number, label: string): string {
  return typeof value === 'string' && withinBytes(value, maxBytes) ? value : fail(label + VALUE);
}

function optionalText(record: Obj, key: string, maxBytes: number, label: string): void {
  if (key in record && record[key] !== undefined) text(record[key], maxBytes, label);
}

function list(value: unknown, max: number, label: string): unknown[] {
  return Array.isArray(value) && value.length <= max ? value : fail(label + LIST);
}

function isBlank(value: string): boolean {
  return value.trim() === '';
}

function pairs(value: unknown, label: string, refuseSecrets: boolean): void {
  for (const item of list(value, MAX_LIST, label)) {
    const pair = object(item, label);
    text(pair.key, MAX_NAME_BYTES, `${label} 이름`);
    if ('value' in pair) text(pair.value, MAX_VALUE_BYTES, `${label} 값`);
    if ('enabled' in pair && typeof pair.enabled !== 'boolean') fail(label + ENABLED);
    if (refuseSecrets && pair.secret === true && typeof pair.value === 'string' && pair.value !== '') {
      fail('비밀값은 공유 파일 대신 개인 비밀값 저장소에 넣으세요.');
    }
  }
}

function isInteger(value: unknown, low: number, high: number): boolean {
  return typeof value === 'number' && Number.isInteger(value) && value >= low && value <= high;
}

function checkRequest(request: Obj, folderIds: Set<string>): void {
  if (typeof request.method !== 'string' || !METHODS.has(request.method)) fail('HTTP 메서드를 확인하세요.');
  text(request.url, 20_000, '요청 주소');
  const folderId = request.folderId;
  if (folderId !== undefined && folderId !== null && folderId !== '') {
    if (typeof folderId !== 'string' || !folderIds.has(folderId)) fail('요청 폴더가 없습니다.');
  }
  for (const key of ['query', 'headers', 'variables']) pairs(request[key], `요청 ${key}`, false);

  const body = object(request.body, '본문');
  if (typeof body.mode !== 'string' || !BODY_MODES.has(body.mode)) fail('본문 형식을 확인하세요.');
  for (const key of ['text', 'query', 'variables']) optionalText(body, key, MAX_VALUE_BYTES, '본문');
  if ('fields' in body) pairs(body.fields, '본문 필드', false);

  const auth = object(request.auth, '인증');
  if (typeof auth.type !== 'string' || !AUTH_TYPES.has(auth.type)) fail('지원하지 않는 인증 형식입니다.');
  for (const key of ['token', 'username', 'password', 'key', 'value']) optionalText(auth, key, 20_000, '인증 참조');
  if ('in' in auth && auth.in !== '' && auth.in !== 'header' && auth.in !== 'query') fail('API 키 위치를 확인하세요.');

  const settings = object(request.settings, '요청 설정');
  if ('timeout' in settings && !isInteger(settings.timeout, 0, 300_000)) fail('요청 제한 시간을 확인하세요.');
  if ('followRedirects' in settings && typeof settings.followRedirects !== 'boolean') fail('요청 제한 시간을 확인하세요.');

  const tests = Array.isArray(request.tests) && request.tests.length <= 200 ? request.tests : fail('검사/추출 목록을 확인하세요.');
  const extract = Array.isArray(request.extract) && request.extract.length <= 200 ? request.extract : fail('검사/추출 목록을 확인하세요.');
  for (const item of tests) {
    const check = object(item, '검사');
    if (typeof check.type !== 'string' || !CHECK_TYPES.has(check.type)) fail('검사 종류를 확인하세요.');
    optionalText(check, 'path', MAX_NAME_BYTES, 'JSON 경로');
    optionalText(check, 'name', MAX_NAME_BYTES, '검사 이름');
  }
  for (const item of extract) {
    const extraction = object(item, '추출');
    text(extraction.path, MAX_NAME_BYTES, '추출 경로');
    if (typeof extraction.variable !== 'string' || !VARIABLE.test(extraction.variable)) fail('추출 변수 이름을 확인하세요.');
  }
  checkExamples(request.examples);
}

// Saved response examples: optional, at most 100; a status is empty,
// "default" or a code 100..599.
function checkExamples(value: unknown): void {
  if (value === undefined) return;
  for (const item of list(value, 100, '응답 예시')) {
    const example = object(item, '응답 예시');
    for (const key of ['name', 'status', 'contentType']) optionalText(example, key, MAX_NAME_BYTES, '응답 예시');
    optionalText(example, 'body', MAX_VALUE_BYTES, '응답 예시 본문');
    const status = example.status;
    if (typeof status === 'string' && status !== '' && status !== 'default' && !/^[1-5][0-9]{2}$/.test(status)) {
      fail('응답 예시 상태 코드를 확인하세요.');
    }
  }
}

// Throws the first failure's message; returns when the workspace passes.
export function checkWorkspace(workspace: unknown): void {
  const doc = object(workspace, '작업공간');
  if (doc.schema !== 1 || typeof doc.id !== 'string' || !ID.test(doc.id)) fail('지원하지 않는 작업공간입니다.');
  const name = text(doc.name, MAX_NAME_BYTES, '작업공간 이름');
  if (isBlank(name)) fail('이름을 입력하세요.');
  pairs(doc.globals, '전역 변수', true);

  const lists: Record<string, unknown[]> = {};
  for (const key of ['requests', 'folders', 'environments']) {
    const value = doc[key];
    if (!Array.isArray(value) || value.length > MAX_LIST) fail(key + TOO_BIG);
    lists[key] = value;
  }
  const seen = new Set<string>([doc.id]);
  for (const key of ['requests', 'folders', 'environments']) {
    for (const item of lists[key]) {
      const record = object(item, '항목');
      if (typeof record.id !== 'string' || !ID.test(record.id) || seen.has(record.id)) {
        fail('항목 ID가 중복되거나 올바르지 않습니다.');
      }
      seen.add(record.id);
      const itemName = text(record.name, MAX_NAME_BYTES, '항목 이름');
      if (isBlank(itemName)) fail('항목 이름' + VALUE);
    }
  }

  const parents = new Map<string, string>();
  for (const folder of lists.folders as Obj[]) {
    const parent = folder.parentId;
    parents.set(folder.id as string, typeof parent === 'string' ? parent : '');
  }
  for (const start of parents.keys()) {
    const visited = new Set<string>();
    for (let at = start; at !== ''; at = parents.get(at) ?? '') {
      if (visited.has(at) || !parents.has(at)) fail('폴더 계층을 확인하세요.');
      visited.add(at);
    }
  }

  for (const environment of lists.environments as Obj[]) pairs(environment.values, '환경 변수', true);
  const folderIds = new Set(parents.keys());
  for (const request of lists.requests as Obj[]) checkRequest(request, folderIds);

  if (!withinBytes(JSON.stringify(doc), MAX_DOCUMENT_BYTES)) fail('작업공간은 최대 32MB입니다.');
}
