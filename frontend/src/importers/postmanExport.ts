// The workspace as a Postman Collection v2.1 plus one Postman environment file
// per environment, scrubbed of private values: a copy goes through the same
// secret separation as an import and the separated values are thrown away, so
// the files carry `{{…}}` references where credentials were.
import type { Environment, Pair, RequestDoc, Workspace } from '../rpc/types';
import { checkWorkspace } from '../workspace/checkWorkspace';
import { separateSecrets } from './secrets';
import { createContext, encodeQueryPart, fail, isObject, valueText } from './shared';
import type { Obj } from './shared';
import type { ImportReport } from './types';

export interface PostmanExport {
  // The collection file's content ("postman-collection.json").
  collection: Record<string, unknown>;
  // One Postman environment file's content per workspace environment, in
  // workspace order: {id, name, values, _postman_variable_scope}.
  environments: Record<string, unknown>[];
  report: ImportReport;
}

export const COLLECTION_SCHEMA = 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json';
const MAX_DEPTH = 50;

function pairs(list: Pair[] | undefined): Obj[] {
  return (list ?? []).map((pair) => {
    const out: Obj = { key: pair.key, value: valueText(pair.value) };
    if (pair.enabled === false) out.disabled = true;
    return out;
  });
}

function rawUrl(url: string, query: Pair[] | undefined): string {
  const enabled = (query ?? []).filter((pair) => pair.enabled !== false);
  if (enabled.length === 0) return url;
  const parts = enabled.map((pair) => `${encodeQueryPart(pair.key)}=${encodeQueryPart(valueText(pair.value))}`);
  return url + (url.includes('?') ? '&' : '?') + parts.join('&');
}

// Splits at `separator` outside `{{…}}` references, so "{{base.url}}" stays whole.
function splitOutsideReferences(text: string, separator: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    if (text.startsWith('{{', i)) {
      depth++;
      i++;
    } else if (text.startsWith('}}', i) && depth > 0) {
      depth--;
      i++;
    } else if (depth === 0 && text[i] === separator) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts;
}

// The parts of an address the way Postman's own files carry them beside
// `raw`: runners build the request from these parts, not from `raw`.
function urlParts(url: string): Obj {
  const out: Obj = {};
  let rest = url;
  const hashAt = rest.indexOf('#');
  if (hashAt >= 0) {
    out.hash = rest.slice(hashAt + 1);
    rest = rest.slice(0, hashAt);
  }
  const queryAt = rest.indexOf('?');
  if (queryAt >= 0) rest = rest.slice(0, queryAt);
  const scheme = /^([A-Za-z][A-Za-z0-9+.-]*):\/\//.exec(rest);
  if (scheme) {
    out.protocol = scheme[1];
    rest = rest.slice(scheme[0].length);
  }
  const slash = splitOutsideReferences(rest, '/');
  let authority = slash[0];
  const at = authority.lastIndexOf('@');
  if (at >= 0) {
    const info = authority.slice(0, at);
    const colon = info.indexOf(':');
    out.auth = colon < 0 ? { user: info } : { user: info.slice(0, colon), password: info.slice(colon + 1) };
    authority = authority.slice(at + 1);
  }
  const port = /:([0-9]+|\{\{[^{}]*\}\})$/.exec(authority);
  if (port) {
    out.port = port[1];
    authority = authority.slice(0, port.index);
  }
  out.host = splitOutsideReferences(authority, '.');
  if (slash.length > 1) out.path = slash.slice(1);
  return out;
}

const entry = (key: string, value: unknown) => ({ key, value: valueText(value), type: 'string' });

function authOf(auth: RequestDoc['auth']): Obj {
  const type = auth?.type ?? 'none';
  if (type === 'bearer') return { type: 'bearer', bearer: [entry('token', auth?.token)] };
  if (type === 'basic') return { type: 'basic', basic: [entry('username', auth?.username), entry('password', auth?.password)] };
  if (type === 'apiKey' || type === 'apikey' || type === 'api-key') {
    return {
      type: 'apikey',
      apikey: [entry('key', auth?.key), entry('value', auth?.value), entry('in', auth?.in || 'header')],
    };
  }
  return { type: 'noauth' };
}

function bodyOf(body: RequestDoc['body']): Obj | undefined {
  const mode = body?.mode ?? 'none';
  if (mode === 'json' || mode === 'text') {
    return { mode: 'raw', raw: valueText(body?.text), options: { raw: { language: mode } } };
  }
  if (mode === 'urlencoded') return { mode: 'urlencoded', urlencoded: pairs(body?.fields) };
  if (mode === 'graphql') {
    return { mode: 'graphql', graphql: { query: valueText(body?.query), variables: valueText(body?.variables) } };
  }
  return undefined;
}

class Exporter {
  readonly context = createContext();
  converted = 0;
  private readonly foldersOf = new Map<string, Workspace['folders']>();
  private readonly requestsOf = new Map<string, RequestDoc[]>();

  constructor(private readonly workspace: Workspace) {
    for (const folder of workspace.folders) {
      const parent = folder.parentId ?? '';
      if (!this.foldersOf.has(parent)) this.foldersOf.set(parent, []);
      this.foldersOf.get(parent)!.push(folder);
    }
    for (const request of workspace.requests) {
      const folder = request.folderId ?? '';
      if (!this.requestsOf.has(folder)) this.requestsOf.set(folder, []);
      this.requestsOf.get(folder)!.push(request);
    }
  }

  // The items of one folder level (`parent` "" for the top).
  level(parent: string, depth: number): Obj[] {
    if (depth > MAX_DEPTH) fail('폴더 계층이 너무 깊습니다.');
    const items: Obj[] = [];
    for (const folder of this.foldersOf.get(parent) ?? []) {
      items.push({ name: folder.name, item: this.level(folder.id, depth + 1) });
    }
    const requests = [...(this.requestsOf.get(parent) ?? [])].sort((a, b) => (a.order ?? 0) - (b.order ?? 0));
    for (const request of requests) {
      const item = this.request(request);
      if (item) items.push(item);
    }
    return items;
  }

  private request(request: RequestDoc): Obj | null {
    const path = `requests/${request.id}`;
    const issue = this.context.issue;
    const protocol = request.protocol ?? '';
    if (protocol !== '' && protocol !== 'http' && protocol !== 'graphql') {
      issue(path + '/protocol', 'HTTP·GraphQL 이외의 프로토콜은 Postman HTTP 컬렉션으로 내보내지 않았습니다.');
      return null;
    }
    if ((request.tests ?? []).length > 0) issue(path + '/tests', '선언형 검사는 Postman JavaScript로 변환하지 않았습니다.');
    if ((request.extract ?? []).length > 0) issue(path + '/extract', '응답 변수 추출은 Postman JavaScript로 변환하지 않았습니다.');
    const settings = request.settings ?? {};
    if ((settings.timeout ?? 30000) !== 30000 || settings.followRedirects === false) {
      issue(path + '/settings', '제한 시간과 리다이렉션 설정은 Postman 클라이언트에서 확인하세요.');
    }

    const postmanRequest: Obj = {
      method: request.method,
      header: pairs(request.headers),
      url: { raw: rawUrl(request.url, request.query), ...urlParts(request.url), query: pairs(request.query) },
      auth: authOf(request.auth),
    };
    if (request.description) postmanRequest.description = request.description;
    const body = bodyOf(request.body);
    if (body) postmanRequest.body = body;

    const item: Obj = { name: request.name, request: postmanRequest };
    if ((request.variables ?? []).length > 0) item.variable = pairs(request.variables);
    const events: Obj[] = [];
    const scripts = request.scripts ?? {};
    for (const [listen, source] of [['prerequest', scripts.preRequest], ['test', scripts.tests]] as const) {
      if (typeof source !== 'string' || source.trim() === '') continue;
      events.push({
        listen,
        disabled: this.workspace.scriptsEnabled !== true,
        script: { type: 'text/javascript', exec: source.split('\n') },
      });
    }
    if (events.length > 0) item.event = events;
    const examples = ((request.examples ?? []) as unknown[]).filter(isObject);
    if (examples.length > 0) {
      item.response = examples.map((example) => {
        const status = valueText(example.status);
        const contentType = valueText(example.contentType);
        const response: Obj = { name: valueText(example.name) };
        if (/^\d{3}$/.test(status)) response.code = Number(status);
        response.status = status === 'default' ? 'Default' : status;
        response.header = contentType ? [{ key: 'Content-Type', value: contentType }] : [];
        response.body = valueText(example.body);
        response.originalRequest = structuredClone(postmanRequest);
        return response;
      });
    }
    this.converted++;
    return item;
  }
}

function environmentFile(environment: Environment): Record<string, unknown> {
  return {
    id: environment.id,
    name: environment.name,
    values: pairs(environment.values),
    _postman_variable_scope: 'environment',
  };
}

// Throws the page's workspace check messages or "폴더 계층이 너무 깊습니다.".
export function exportPostman(workspace: Workspace): PostmanExport {
  checkWorkspace(workspace);
  const copy = structuredClone(workspace);
  const exporter = new Exporter(copy);
  separateSecrets(copy, exporter.context);
  const collection = {
    info: { _postman_id: copy.id, name: copy.name, schema: COLLECTION_SCHEMA },
    item: exporter.level('', 0),
    variable: pairs(copy.globals),
  };
  if (copy.environments.length > 0) {
    exporter.context.issue('environments', '환경은 컬렉션 안에 합치지 않고 별도 환경 자료로 반환했습니다.');
  }
  return {
    collection,
    environments: copy.environments.map(environmentFile),
    report: { format: 'postman', sourceName: copy.name, converted: exporter.converted, issues: exporter.context.issues },
  };
}

// The files to save for an export, collection first: "postman-collection.json"
// and "<environment name>.postman_environment.json" for each environment
// (characters that file systems refuse become "_", repeated names get " (2)",
// " (3)", …), each as JSON indented by two spaces.
export function postmanFiles(result: PostmanExport): { name: string; content: string }[] {
  const files = [{ name: 'postman-collection.json', content: JSON.stringify(result.collection, null, 2) }];
  const used = new Set(files.map((f) => f.name.toLowerCase()));
  result.environments.forEach((environment, index) => {
    // eslint-disable-next-line no-control-regex
    const base = valueText(environment.name).replace(/[<>:"/\\|?*\u0000-\u001f]/g, '_').replace(/^[.\s]+|[.\s]+$/g, '').slice(0, 100) || `environment-${index + 1}`;
    let name = `${base}.postman_environment.json`;
    for (let n = 2; used.has(name.toLowerCase()); n++) name = `${base} (${n}).postman_environment.json`;
    used.add(name.toLowerCase());
    files.push({ name, content: JSON.stringify(environment, null, 2) });
  });
  return files;
}
