// Postman collections (v2.0 and v2.1) and Postman environment files as a
// workspace. Folders nest; auth, variables and scripts are inherited from the
// collection and enclosing folders; scripts arrive disabled.
import type { Environment, Pair, RequestDoc, Workspace } from '../rpc/types';
import type { ImportContext } from './types';
import {
  exampleOf,
  fail,
  headerLines,
  isObject,
  listOf,
  mergePairs,
  METHODS,
  nameOf,
  newRequest,
  newWorkspace,
  pairsOf,
  splitUrl,
  valueText,
} from './shared';
import type { Obj } from './shared';

const MAX_DEPTH = 50;
const MAX_ITEMS = 2000;
const MAX_EXAMPLES = 10;

interface Scripts {
  preRequest: string;
  tests: string;
}

interface Inherited {
  auth: unknown;
  variables: Pair[];
  scripts: Scripts;
  folderId: string | null;
}

function joinScript(parent: string, own: string): string {
  if (parent === '') return own;
  if (own === '') return parent;
  return `${parent}\n${own}`;
}

// The scripts of an `event` list; unknown listeners with code give an issue.
function scriptsOf(events: unknown, path: string, context: ImportContext): Scripts {
  const out: Scripts = { preRequest: '', tests: '' };
  for (const event of listOf(events, '스크립트 이벤트')) {
    if (!isObject(event) || event.disabled === true) continue;
    const script = isObject(event.script) ? event.script : {};
    const exec = script.exec;
    const code = Array.isArray(exec) ? exec.map(valueText).join('\n') : valueText(exec);
    if (event.listen === 'prerequest') out.preRequest = joinScript(out.preRequest, code);
    else if (event.listen === 'test') out.tests = joinScript(out.tests, code);
    else if (code.trim() !== '') context.issue(path + '/event', '알 수 없는 스크립트 이벤트는 개인 원본에 보관했습니다.');
  }
  return out;
}

// Values of an auth type: the v2.1 list of {key, value} or the v2.0 object.
function authValues(auth: Obj, type: string): Map<string, unknown> {
  const values = new Map<string, unknown>();
  const source = auth[type];
  if (Array.isArray(source)) {
    for (const entry of source) if (isObject(entry)) values.set(valueText(entry.key), entry.value);
  } else if (isObject(source)) {
    for (const [key, value] of Object.entries(source)) values.set(key, value);
  }
  return values;
}

function authOf(raw: unknown, path: string, context: ImportContext): RequestDoc['auth'] {
  if (!isObject(raw)) return { type: 'none' };
  const type = valueText(raw.type).toLowerCase();
  if (type === '' || type === 'noauth' || type === 'inherit') return { type: 'none' };
  const values = authValues(raw, type);
  const text = (key: string) => valueText(values.get(key));
  if (type === 'bearer') return { type: 'bearer', token: text('token') };
  if (type === 'basic') return { type: 'basic', username: text('username'), password: text('password') };
  if (type === 'apikey') {
    return { type: 'apiKey', key: text('key') || 'X-API-Key', value: text('value'), in: text('in') === 'query' ? 'query' : 'header' };
  }
  context.issue(path + '/auth', '지원하지 않는 인증 형식은 적용하지 않았습니다. 개인 원본을 확인하고 인증을 다시 설정하세요.');
  return { type: 'none' };
}

// The request's URL (without query), its query pairs and its path variables.
function urlOf(raw: unknown, context: ImportContext): { url: string; query: Pair[]; variables: Pair[] } {
  if (raw === undefined || raw === null) return { url: '', query: [], variables: [] };
  if (typeof raw === 'string') return { ...splitUrl(raw), variables: [] };
  if (!isObject(raw)) fail('요청 주소 형식을 확인하세요.');
  let full: string;
  if (typeof raw.raw === 'string') {
    full = raw.raw;
  } else {
    const host = Array.isArray(raw.host) ? raw.host.map(valueText).join('.') : valueText(raw.host);
    const path = Array.isArray(raw.path) ? raw.path.map(valueText).join('/') : valueText(raw.path).replace(/^\//, '');
    const port = valueText(raw.port);
    full = `${valueText(raw.protocol) || 'https'}://${host}${port ? ':' + port : ''}/${path}`;
  }
  const split = splitUrl(full);
  const ownQuery = pairsOf(raw.query, 'query', context);
  const variables = pairsOf(raw.variable, 'variable', context);
  const names = new Set(variables.map((v) => v.key));
  const url = split.url.replace(/\/:([^/?#]+)(?=[/?#]|$)/g, (whole, name: string) => (names.has(name) ? `/{{${name}}}` : whole));
  return { url, query: ownQuery.length > 0 ? ownQuery : split.query, variables };
}

function headersOf(raw: unknown, path: string, context: ImportContext): Pair[] {
  if (typeof raw === 'string') return headerLines(raw, path, context);
  return pairsOf(raw, 'header', context);
}

function bodyOf(raw: unknown, path: string, context: ImportContext): NonNullable<RequestDoc['body']> {
  const body = { mode: 'none', text: '', fields: [] as Pair[], query: '', variables: '{}' };
  if (!isObject(raw) || raw.disabled === true) return body;
  const mode = valueText(raw.mode);
  if (mode === '' || mode === 'none') return body;
  if (mode === 'raw') {
    const options = isObject(raw.options) && isObject(raw.options.raw) ? raw.options.raw : {};
    return { ...body, mode: options.language === 'json' ? 'json' : 'text', text: valueText(raw.raw) };
  }
  if (mode === 'urlencoded') return { ...body, mode: 'urlencoded', fields: pairsOf(raw.urlencoded, 'urlencoded', context) };
  if (mode === 'graphql') {
    const graphql = isObject(raw.graphql) ? raw.graphql : {};
    const variables = graphql.variables;
    const text = isObject(variables) ? JSON.stringify(variables, null, 2) : valueText(variables) || '{}';
    return { ...body, mode: 'graphql', query: valueText(graphql.query), variables: text };
  }
  context.issue(path + '/body', '지원하지 않는 본문 형식은 적용하지 않았습니다. 파일과 multipart 원본은 개인 원본에 보관했습니다.');
  return body;
}

function descriptionOf(value: unknown): string | undefined {
  if (isObject(value)) return typeof value.content === 'string' ? value.content : undefined;
  return typeof value === 'string' ? value : undefined;
}

function examplesOf(responses: unknown, path: string, context: ImportContext): RequestDoc['examples'] {
  const out: NonNullable<RequestDoc['examples']> = [];
  listOf(responses, 'response').slice(0, MAX_EXAMPLES).forEach((response, index) => {
    if (!isObject(response)) return;
    const header = listOf(Array.isArray(response.header) ? response.header : [], 'header').find(
      (h) => isObject(h) && valueText(h.key).toLowerCase() === 'content-type',
    ) as Obj | undefined;
    const code = response.code;
    const example = exampleOf(
      {
        name: response.name,
        status: code === undefined || code === null || code === '' ? 'default' : code,
        contentType: header ? valueText(header.value) || 'text/plain' : 'text/plain',
        body: response.body,
      },
      `예시 ${index + 1}`,
      `${path}/response[${index}]`,
      context,
    );
    if (example) out.push(example);
  });
  return out;
}

class Walker {
  readonly workspace: Workspace;
  // Requests and folders are counted apart, each up to the workspace's own
  // limit, so a collection of 2000 requests in folders still fits.
  private requestItems = 0;
  private folderItems = 0;
  private order = 0;

  constructor(
    workspace: Workspace,
    private readonly context: ImportContext,
  ) {
    this.workspace = workspace;
  }

  walk(items: unknown[], path: string, parent: Inherited, depth: number): void {
    if (depth > MAX_DEPTH) fail('컬렉션 폴더 계층이 너무 깊습니다.');
    items.forEach((item, index) => {
      const itemPath = `${path}item[${index}]`;
      if (!isObject(item)) fail('컬렉션 항목 수나 형식을 확인하세요.');
      const isFolder = Array.isArray(item.item);
      if ((isFolder ? ++this.folderItems : ++this.requestItems) > MAX_ITEMS) fail('컬렉션 항목 수나 형식을 확인하세요.');
      const inherited: Inherited = {
        auth: isObject(item.auth) && item.auth.type !== 'inherit' ? item.auth : parent.auth,
        variables: mergePairs(parent.variables, pairsOf(item.variable, 'variable', this.context)),
        scripts: parent.scripts,
        folderId: parent.folderId,
      };
      const own = scriptsOf(item.event, itemPath, this.context);
      inherited.scripts = {
        preRequest: joinScript(parent.scripts.preRequest, own.preRequest),
        tests: joinScript(parent.scripts.tests, own.tests),
      };
      if (isFolder) {
        const folder = {
          id: this.context.newId(),
          name: nameOf(item.name, '가져온 폴더', itemPath + '/name', this.context),
          parentId: parent.folderId,
        };
        this.workspace.folders.push(folder);
        this.walk(item.item as unknown[], itemPath + '/', { ...inherited, folderId: folder.id }, depth + 1);
      } else if (item.item !== undefined && item.item !== null) {
        fail('컬렉션 항목 수나 형식을 확인하세요.');
      } else {
        this.request(item, itemPath, inherited);
      }
    });
  }

  private request(item: Obj, path: string, inherited: Inherited): void {
    const context = this.context;
    const raw = typeof item.request === 'string' ? { url: item.request } : item.request;
    if (!isObject(raw)) {
      context.issue(path, '요청이 없는 항목을 생략했습니다.');
      return;
    }
    const method = (valueText(raw.method) || 'GET').toUpperCase();
    if (!METHODS.includes(method)) {
      context.issue(path + '/method', '지원하지 않는 HTTP 메서드의 요청을 생략했습니다.');
      return;
    }
    const url = urlOf(raw.url, context);
    const auth = isObject(raw.auth) && raw.auth.type !== 'inherit' ? raw.auth : inherited.auth;
    const description = descriptionOf(raw.description) ?? descriptionOf(item.description) ?? '';
    const request = newRequest(context, {
      name: nameOf(item.name, '가져온 요청', path + '/name', context),
      folderId: inherited.folderId,
      order: this.order++,
      method,
      url: url.url,
      query: url.query,
      headers: headersOf(raw.header, path, context),
      variables: mergePairs(inherited.variables, url.variables),
      body: bodyOf(raw.body, path, context),
      auth: authOf(auth, path, context),
      examples: examplesOf(item.response, path, context),
      description,
      scripts: { ...inherited.scripts },
    });
    this.workspace.requests.push(request);
  }
}

const V2_SCHEMA = /\/collection\/v2\.[01]\.0\//;

// A Postman collection: `doc` itself or its `collection` member.
export function convertPostman(doc: Obj, context: ImportContext, name: string): Workspace {
  const collection = isObject(doc.collection) ? doc.collection : doc;
  if (!isObject(collection.info) || !Array.isArray(collection.item)) fail('Postman 컬렉션의 info와 item을 확인하세요.');
  const info = collection.info;
  const workspace = newWorkspace(context, nameOf(info.name, name || '가져온 컬렉션', 'info/name', context));
  workspace.globals = pairsOf(collection.variable, 'variable', context);
  if (!V2_SCHEMA.test(valueText(info.schema))) {
    context.issue('info/schema', '검증 대상은 Postman Collection v2.1 형식입니다. 다른 버전은 지원되는 필드만 변환했습니다.');
  }
  const root: Inherited = {
    auth: collection.auth,
    variables: [],
    scripts: scriptsOf(collection.event, 'collection', context),
    folderId: null,
  };
  new Walker(workspace, context).walk(collection.item, '', root, 0);
  if (isObject(doc.environment) && Array.isArray(doc.environment.values)) {
    workspace.environments.push(environmentOf(doc.environment, context, 'environment'));
  }
  return workspace;
}

function environmentOf(raw: Obj, context: ImportContext, path: string): Environment {
  return {
    id: context.newId(),
    name: nameOf(raw.name, '가져온 환경', path + '/name', context),
    values: pairsOf(raw.values, 'values', context),
  };
}

// A Postman environment file: an empty workspace holding that environment.
export function convertPostmanEnvironment(doc: Obj, context: ImportContext, name: string): Workspace {
  const environment = environmentOf(doc, context, 'environment');
  const workspaceName = typeof doc.name === 'string' && doc.name.trim() !== '' ? environment.name : name;
  const workspace = newWorkspace(context, nameOf(workspaceName, '가져온 환경', 'name', context));
  workspace.environments.push(environment);
  return workspace;
}
