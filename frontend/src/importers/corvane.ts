// A workspace file of this program (its portable export or a hand-written
// copy) rebuilt field by field over the new-record defaults, so unknown or
// ill-typed members never reach the shared files. Ids are kept.
import type { Environment, Folder, Pair, RequestDoc, Workspace } from '../rpc/types';
import type { ImportContext } from './types';
import { exampleOf, fail, isObject, listOf, METHODS, nameOf, newRequest, newWorkspace, pairsOf, valueText } from './shared';
import type { Obj } from './shared';

const WORKSPACE_KEYS = new Set(['schema', 'id', 'name', 'globals', 'folders', 'environments', 'requests', 'scriptsEnabled']);
const REQUEST_KEYS = new Set([
  'id', 'name', 'folderId', 'order', 'method', 'protocol', 'url', 'query', 'headers', 'variables', 'body', 'auth',
  'tests', 'extract', 'settings', 'description', 'examples', 'scripts', 'grpc', 'stream',
]);
const PROTOCOLS = new Set(['http', 'graphql', 'websocket', 'ws', 'sse', 'grpc']);
const ID = /^[A-Za-z0-9_-]{1,80}$/;
const UNKNOWN = '알 수 없는 추가 필드는 공유 문서에 넣지 않고 개인 원본에 보관했습니다.';
// The core keeps up to 100 examples per request.
const MAX_EXAMPLES = 100;

function idOf(value: unknown, context: ImportContext): string {
  return typeof value === 'string' && ID.test(value) ? value : context.newId();
}

function pick(source: unknown, keys: string[]): Obj {
  const out: Obj = {};
  if (!isObject(source)) return out;
  for (const key of keys) if (source[key] !== undefined) out[key] = source[key];
  return out;
}

function texts(source: Obj, keys: string[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const key of keys) if (key in source) out[key] = valueText(source[key]);
  return out;
}

function integerIn(value: unknown, fallback: number, low: number, high: number, message: string): number {
  if (value === undefined || value === null) return fallback;
  if (typeof value !== 'number' || !Number.isInteger(value) || value < low || value > high) fail(message);
  return value;
}

function grpcOf(raw: unknown): NonNullable<RequestDoc['grpc']> {
  const grpc = isObject(raw) ? raw : {};
  const files = grpc.protoFiles ?? [];
  if (!Array.isArray(files) || files.length > 128) fail('proto 파일 목록을 확인하세요.');
  for (const file of files) {
    // The core's own rules for proto paths, so a preview never passes what
    // the import would refuse.
    if (typeof file !== 'string' || file.length > 2000 || /[\0\r\n]/.test(file) || !/\.proto$/i.test(file)) {
      fail('proto 파일 목록을 확인하세요.');
    }
    if (file.replace(/\\/g, '/').split('/').some((segment) => segment === '..' || segment === '.git')) {
      fail('proto 파일 경로를 확인하세요.');
    }
  }
  return { method: valueText(grpc.method).slice(0, 500), protoFiles: files as string[] };
}

function streamOf(raw: unknown): NonNullable<RequestDoc['stream']> {
  const stream = isObject(raw) ? raw : {};
  const message = '스트림 수신 범위를 확인하세요.';
  // 0 means "the default" to the runner, so it is kept as written.
  const maxMessages = integerIn(stream.maxMessages, 100, 0, 1000, message);
  const durationMs = integerIn(stream.durationMs, 10000, 0, 300000, message);
  if ((maxMessages !== 0 && maxMessages < 1) || (durationMs !== 0 && durationMs < 100)) fail(message);
  return { maxMessages, durationMs };
}

function requestOf(raw: unknown, index: number, context: ImportContext): RequestDoc {
  const path = `requests[${index}]`;
  if (!isObject(raw)) fail('요청 형식을 확인하세요.');
  if (Object.keys(raw).some((key) => !REQUEST_KEYS.has(key))) context.issue(path, UNKNOWN);
  const protocol = raw.protocol === undefined || raw.protocol === null || raw.protocol === '' ? 'http' : raw.protocol;
  if (typeof protocol !== 'string' || !PROTOCOLS.has(protocol)) fail('지원하지 않는 요청 프로토콜입니다.');
  const defaults = newRequest(context);
  const method = typeof raw.method === 'string' && METHODS.includes(raw.method) ? raw.method : 'GET';

  const body = isObject(raw.body) ? raw.body : {};
  const settings = isObject(raw.settings) ? raw.settings : {};
  const scripts = isObject(raw.scripts) ? raw.scripts : {};
  const timeout = settings.timeout;

  const request: RequestDoc = {
    ...defaults,
    id: idOf(raw.id, context),
    name: nameOf(raw.name, '새 요청', path + '/name', context),
    folderId: typeof raw.folderId === 'string' && raw.folderId !== '' ? raw.folderId : null,
    order: typeof raw.order === 'number' && Number.isFinite(raw.order) ? raw.order : index,
    method,
    protocol,
    url: typeof raw.url === 'string' ? raw.url : defaults.url,
    query: pairsOf(raw.query, 'query', context),
    headers: pairsOf(raw.headers, 'headers', context),
    variables: pairsOf(raw.variables, 'variables', context),
    body: {
      mode: typeof body.mode === 'string' && body.mode !== '' ? body.mode : 'none',
      text: valueText(body.text),
      fields: pairsOf(body.fields, 'fields', context),
      query: valueText(body.query),
      variables: typeof body.variables === 'string' ? body.variables : '{}',
    },
    auth: { type: 'none', ...texts(pick(raw.auth, ['type', 'token', 'username', 'password', 'key', 'value', 'in']), ['type', 'token', 'username', 'password', 'key', 'value', 'in']) },
    settings: {
      timeout: typeof timeout === 'number' && Number.isFinite(timeout) ? Math.round(timeout) : 30000,
      followRedirects: typeof settings.followRedirects === 'boolean' ? settings.followRedirects : true,
    },
    tests: listOf(raw.tests, 'tests').map((check) => pick(check, ['type', 'name', 'path', 'value', 'expected', 'enabled'])) as RequestDoc['tests'],
    extract: listOf(raw.extract, 'extract').map((item) => pick(item, ['path', 'variable', 'enabled'])) as RequestDoc['extract'],
    examples: [],
    description: valueText(raw.description),
    scripts: { preRequest: valueText(scripts.preRequest), tests: valueText(scripts.tests) },
  };
  const examples = listOf(raw.examples, 'examples');
  if (examples.length > MAX_EXAMPLES) context.issue(path + '/examples', `응답 예시는 처음 ${MAX_EXAMPLES}개만 가져왔습니다.`);
  examples.slice(0, MAX_EXAMPLES).forEach((item, k) => {
    const source = isObject(item) ? item : {};
    const example = exampleOf(
      { name: source.name, status: source.status, contentType: source.contentType, body: source.body },
      `예시 ${k + 1}`,
      `${path}/examples[${k}]`,
      context,
    );
    if (example) request.examples!.push(example);
  });
  if (!request.auth?.type) request.auth = { ...request.auth, type: 'none' };
  if (raw.grpc !== undefined) request.grpc = grpcOf(raw.grpc);
  if (raw.stream !== undefined) request.stream = streamOf(raw.stream);
  return request;
}

export function convertCorvane(doc: Obj, context: ImportContext, name: string): Workspace {
  if (Object.keys(doc).some((key) => !WORKSPACE_KEYS.has(key))) context.issue('workspace', UNKNOWN);
  const workspace = newWorkspace(context, nameOf(doc.name, name || '가져온 작업공간', 'name', context));
  if (typeof doc.id === 'string' && ID.test(doc.id)) workspace.id = doc.id;
  workspace.globals = pairsOf(doc.globals, 'globals', context);
  workspace.folders = listOf(doc.folders, 'folders').map((raw, index): Folder => {
    const folder = isObject(raw) ? raw : {};
    return {
      id: idOf(folder.id, context),
      name: nameOf(folder.name, '가져온 폴더', `folders[${index}]/name`, context),
      parentId: typeof folder.parentId === 'string' && folder.parentId !== '' ? folder.parentId : null,
    };
  });
  workspace.environments = listOf(doc.environments, 'environments').map((raw, index): Environment => {
    const environment = isObject(raw) ? raw : {};
    const values: Pair[] = pairsOf(environment.values, 'values', context);
    return {
      id: idOf(environment.id, context),
      name: nameOf(environment.name, '가져온 환경', `environments[${index}]/name`, context),
      values,
    };
  });
  workspace.requests = listOf(doc.requests, 'requests').map((raw, index) => requestOf(raw, index, context));
  return workspace;
}
