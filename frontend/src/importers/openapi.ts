// OpenAPI 3.0/3.1 and Swagger 2 documents as a workspace: one request per
// operation, the server address in BASE_URL, one folder per first tag,
// example bodies and responses from the document's examples or schemas, and
// auth helpers that reference empty private globals.
//
// Only local references ("#/...") are followed; nothing is ever fetched. Work
// on outside documents is bounded: reference chains by 40 links and cycles,
// generated example values by 10,000 per import and schema depth by 8.
import type { Environment, Folder, Pair, RequestDoc, Workspace } from '../rpc/types';
import type { ImportContext } from './types';
import { fail, isObject, METHODS, nameOf, newRequest, newWorkspace, valueText } from './shared';
import type { Obj } from './shared';

const MAX_OPERATIONS = 2000;
const MAX_SERVERS = 100;
const MAX_REF_CHAIN = 40;
const MAX_SCHEMA_DEPTH = 8;
const MAX_SCHEMA_VALUES = 10000;
const MAX_PROPERTIES = 40;
const MAX_RESPONSE_EXAMPLES = 10;
const MAX_AUTH_NAME = 100;
// The core's limits on example fields and long texts (bytes of UTF-8).
const MAX_EXAMPLE_FIELD_BYTES = 800;
const MAX_TEXT_BYTES = 1048576;

const MSG = {
  externalRef: '외부 참조는 가져오거나 실행하지 않았습니다. 원본 자료를 확인하세요.',
  refCycle: '순환하거나 너무 깊은 로컬 참조를 생략했습니다.',
  refPath: '로컬 참조 경로를 확인하세요.',
  refMissing: '로컬 참조 대상을 찾지 못했습니다.',
  schemaLimit: '큰 스키마의 예시 생성 범위를 제한했습니다.',
  alternatives: '여러 스키마 대안 중 첫 번째로 예시를 만들었습니다.',
  externalExample: '외부 예시는 가져오지 않았습니다.',
  bodyFromSchema: '본문 예시가 없어 지원되는 스키마 필드로 기본 예시를 만들었습니다.',
  noScheme: '서버 스킴이 없어 HTTPS 기본값을 사용했습니다.',
  relativeServer: '상대 서버 주소는 실행 전에 절대 주소로 확인하세요.',
  noServer: '서버 주소가 없어 BASE_URL을 비워 두었습니다. 실행 전에 입력하세요.',
  trace: '지원하지 않는 TRACE HTTP 메서드의 요청을 생략했습니다.',
  tooMany: 'OpenAPI 요청은 최대 2000개입니다.',
  serialization: '복합 파라미터 직렬화 옵션은 실행 전에 확인하세요.',
  emptyPathVar: '경로 변수의 기본값이 없어 빈 변수로 만들었습니다.',
  multipart: 'multipart 또는 파일 본문은 가져오지 않았습니다.',
  mediaUnsupported: '지원하지 않는 요청 미디어 형식은 개인 원본에 보관했습니다.',
  mediaChoice: '여러 본문 미디어 형식 중 하나를 선택했습니다.',
  securityAlternatives: '인증 대안 중 첫 번째를 사용했습니다.',
  oauth: 'OAuth/OpenID 발급 흐름은 실행하지 않고 수동 토큰 참조로 바꿨습니다.',
  authConflict: '여러 HTTP 인증 헬퍼를 동시에 적용할 수 없어 일부를 생략했습니다.',
  schemeUnsupported: '지원하지 않는 인증 스키마를 적용하지 않았습니다.',
  callbacks: '콜백 작업은 요청으로 자동 실행하거나 변환하지 않았습니다.',
  webhooks: '웹훅 작업은 자동 실행하거나 요청으로 변환하지 않았습니다.',
  // The core accepts only 100..599 or "default" as an example status.
  statusRange: '응답 코드 범위(예: 2XX)를 대표 상태 코드(예: 200)로 바꿨습니다.',
  statusInvalid: '올바른 HTTP 상태 코드가 아닌 응답 예시를 생략했습니다.',
  longText: '긴 텍스트를 1MB로 줄였습니다. 원본 자료를 확인하세요.',
};

interface Server {
  address: string;
  description: string;
  variables: Pair[];
}

// A resolved object and the references followed to reach it, so a walk that
// meets the same reference again below it can stop. `broken` marks the empty
// object given for a reference that could not be followed.
interface Resolved {
  value: Obj;
  chain: readonly string[];
  broken: boolean;
}

const EMPTY_CHAIN: readonly string[] = [];

// Sets an own property even for keys such as "__proto__" taken from the
// document, which a plain assignment would treat as the prototype.
function put(target: Obj, key: string, value: unknown): void {
  Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
}

function has(value: Obj, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(value, key) && value[key] !== undefined;
}

function textOf(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

// Example values as texts: a text stays, an object or list becomes its JSON
// text, anything else its value text.
function exampleText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'object' && value !== null) return JSON.stringify(value);
  return valueText(value);
}

// A JSON body: the example indented by two spaces; a text example that is
// already a JSON object or list is kept as written.
function jsonBody(value: unknown): string {
  if (typeof value === 'string') {
    const t = value.trim();
    if (t.startsWith('{') || t.startsWith('[')) {
      try {
        JSON.parse(t);
        return value;
      } catch {
        // not JSON: written as a JSON string below
      }
    }
  }
  return JSON.stringify(value === undefined ? null : value, null, 2);
}

const encoder = new TextEncoder();

// The longest prefix of `text` within `max` UTF-8 bytes, cut between code points.
function cutBytes(text: string, max: number): string {
  if (text.length * 3 <= max || encoder.encode(text).length <= max) return text;
  let bytes = 0;
  let end = 0;
  for (const ch of text) {
    const size = ch.codePointAt(0)! < 0x80 ? 1 : ch.codePointAt(0)! < 0x800 ? 2 : ch.codePointAt(0)! < 0x10000 ? 3 : 4;
    if (bytes + size > max) break;
    bytes += size;
    end += ch.length;
  }
  return text.slice(0, end);
}

function baseMediaType(type: string): string {
  return type.split(';')[0].trim().toLowerCase();
}

function isJsonType(type: string): boolean {
  const base = baseMediaType(type);
  return base === 'application/json' || /\+json(?![A-Za-z0-9_])/.test(base) || base.endsWith('/json');
}

// The media type a converted body or example uses: "application/json"; else
// the first "+json" type; else the form type; else the first text type; else
// the first.
export function chooseMediaType(types: string[]): string | undefined {
  return (
    types.find((t) => baseMediaType(t) === 'application/json') ??
    types.find((t) => /\+json(?![A-Za-z0-9_])/i.test(t)) ??
    types.find((t) => baseMediaType(t) === 'application/x-www-form-urlencoded') ??
    types.find((t) => baseMediaType(t).startsWith('text/')) ??
    types[0]
  );
}

// Private auth variable name: "AUTH_" + scheme + "_" + part, upper-cased,
// other characters "_", at most 100 characters.
export function authVariableName(scheme: string, part: string): string {
  return `AUTH_${scheme}_${part}`
    .toUpperCase()
    .replace(/[^A-Z0-9_]/g, '_')
    .slice(0, MAX_AUTH_NAME);
}

// Example status of a response key: itself when the core accepts it, "2XX"
// as "200" (with an issue), null for anything else.
function exampleStatus(key: string, path: string, context: ImportContext): string | null {
  if (key === 'default') return key;
  if (/^[1-5][0-9][0-9]$/.test(key)) return key;
  if (/^[1-5]XX$/i.test(key)) {
    context.issue(path, MSG.statusRange);
    return `${key[0]}00`;
  }
  context.issue(path, MSG.statusInvalid);
  return null;
}

// The same issue at the same path says nothing new: a large schema meets its
// bounds thousands of times under one body or response, and the repeats would
// push every other issue out of the bounded list.
function withoutRepeats(context: ImportContext): ImportContext {
  const seen = new Set<string>();
  return {
    issue(path: string, reason: string) {
      const key = `${path}\u0000${reason}`;
      if (seen.has(key)) return;
      seen.add(key);
      context.issue(path, reason);
    },
    newId: () => context.newId(),
  };
}

class OpenApiConverter {
  private readonly swagger: boolean;
  private generated = 0;
  private readonly globals: Pair[] = [];
  private readonly authNames = new Set<string>();
  private readonly folders = new Map<string, Folder>();

  private readonly context: ImportContext;

  constructor(
    private readonly doc: Obj,
    context: ImportContext,
  ) {
    this.swagger = doc.swagger === '2.0';
    this.context = withoutRepeats(context);
  }

  // Local references. A non-object counts as an empty object; an object
  // without a text `$ref` is used as it is.
  resolve(value: unknown, path: string, chain: readonly string[] = EMPTY_CHAIN): Resolved {
    if (!isObject(value)) return { value: {}, chain, broken: false };
    const ref = value.$ref;
    if (typeof ref !== 'string') return { value, chain, broken: false };
    const broken = (reason: string): Resolved => {
      this.context.issue(path, reason);
      return { value: {}, chain, broken: true };
    };
    if (!ref.startsWith('#/')) return broken(MSG.externalRef);
    if (chain.includes(ref) || chain.length >= MAX_REF_CHAIN) return broken(MSG.refCycle);
    let segments: string[];
    try {
      segments = decodeURIComponent(ref.slice(2))
        .split('/')
        .map((s) => s.replace(/~1/g, '/').replace(/~0/g, '~'));
    } catch {
      return broken(MSG.refPath);
    }
    let target: unknown = this.doc;
    for (const segment of segments) {
      if (Array.isArray(target) && /^(0|[1-9][0-9]*)$/.test(segment) && Number(segment) < target.length) {
        target = target[Number(segment)];
      } else if (isObject(target) && Object.prototype.hasOwnProperty.call(target, segment)) {
        target = target[segment];
      } else {
        return broken(MSG.refMissing);
      }
    }
    const inner = this.resolve(target, path, [...chain, ref]);
    const keys = Object.keys(value);
    if (keys.length === 1 || inner.broken) return inner;
    const merged: Obj = {};
    for (const [k, v] of Object.entries(inner.value)) put(merged, k, v);
    for (const k of keys) if (k !== '$ref') put(merged, k, value[k]);
    return { value: merged, chain: inner.chain, broken: false };
  }

  // An example value built from a schema. `chain` carries the references
  // entered above, so a schema that refers back to itself stops with an empty
  // object at the point of the cycle.
  schemaExample(schema: unknown, path: string, depth = 0, chain: readonly string[] = EMPTY_CHAIN): unknown {
    if (depth > MAX_SCHEMA_DEPTH || this.generated >= MAX_SCHEMA_VALUES) {
      this.context.issue(path, MSG.schemaLimit);
      return null;
    }
    this.generated++;
    const resolved = this.resolve(schema, path, chain);
    if (resolved.broken) return {};
    const s = resolved.value;
    const below = resolved.chain;
    if (has(s, 'example')) return s.example;
    if (Array.isArray(s.examples) && s.examples.length > 0) return s.examples[0];
    if (has(s, 'default')) return s.default;
    if (Array.isArray(s.enum) && s.enum.length > 0) return s.enum[0];
    if (Array.isArray(s.allOf)) {
      const merged: Obj = {};
      for (const member of s.allOf) {
        const part = this.schemaExample(member, path, depth + 1, below);
        if (isObject(part)) for (const [k, v] of Object.entries(part)) put(merged, k, v);
      }
      if (isObject(s.properties)) {
        const own = this.objectExample(s, path, depth, below);
        for (const [k, v] of Object.entries(own)) put(merged, k, v);
      }
      return merged;
    }
    const alternatives = Array.isArray(s.oneOf) ? s.oneOf : Array.isArray(s.anyOf) ? s.anyOf : null;
    if (alternatives) {
      this.context.issue(path, MSG.alternatives);
      return alternatives.length > 0 ? this.schemaExample(alternatives[0], path, depth + 1, below) : null;
    }
    const type = typeof s.type === 'string' ? s.type : Array.isArray(s.type) ? s.type.find((t) => t !== 'null') : undefined;
    if (type === 'object' || isObject(s.properties)) return this.objectExample(s, path, depth, below);
    switch (type) {
      case 'array':
        return [this.schemaExample(s.items, path, depth + 1, below)];
      case 'integer':
      case 'number':
        return 0;
      case 'boolean':
        return false;
      case 'null':
        return null;
      default:
        return '';
    }
  }

  private objectExample(s: Obj, path: string, depth: number, chain: readonly string[]): Obj {
    const out: Obj = {};
    if (!isObject(s.properties)) return out;
    const required = Array.isArray(s.required) && s.required.length > 0 ? new Set(s.required) : null;
    for (const [key, property] of Object.entries(s.properties).slice(0, MAX_PROPERTIES)) {
      if (required && !required.has(key)) continue;
      if (isObject(property) && property.readOnly === true) continue;
      put(out, key, this.schemaExample(property, path, depth + 1, chain));
    }
    return out;
  }

  // The example of a parameter or media object, or undefined when it has
  // none of its own (`example`, or the value of the first `examples` entry).
  private ownExample(holder: Obj, path: string): { found: boolean; value: unknown } {
    if (has(holder, 'example')) return { found: true, value: holder.example };
    if (isObject(holder.examples)) {
      const first = Object.values(holder.examples)[0];
      if (first !== undefined) {
        const entry = this.resolve(first, `${path}/examples`).value;
        if (has(entry, 'value')) return { found: true, value: entry.value };
        if (has(entry, 'externalValue')) this.context.issue(`${path}/examples`, MSG.externalExample);
      }
    }
    return { found: false, value: undefined };
  }

  private parameterExample(param: Obj, path: string, chain: readonly string[]): unknown {
    if (this.swagger && has(param, 'x-example')) return param['x-example'];
    const own = this.ownExample(param, path);
    if (own.found) return own.value;
    if (this.swagger) return this.schemaExample(param, path, 0, chain);
    return has(param, 'schema') ? this.schemaExample(param.schema, path, 0, chain) : '';
  }

  // Servers of the document (Swagger: schemes, host and basePath).
  private documentServers(): Server[] {
    if (this.swagger) {
      let schemes = this.doc.schemes;
      if (!Array.isArray(schemes)) {
        this.context.issue('schemes', MSG.noScheme);
        schemes = ['https'];
      }
      const host = textOf(this.doc.host);
      const basePath = textOf(this.doc.basePath);
      const out: Server[] = [];
      for (const scheme of schemes as unknown[]) {
        if (scheme !== 'http' && scheme !== 'https') continue;
        const address = host ? `${scheme}://${host}${basePath}` : '';
        out.push(this.server({ url: address, description: scheme }, `host`));
        if (out.length >= MAX_SERVERS) break;
      }
      return out;
    }
    return this.serverList(this.doc.servers, 'servers');
  }

  private serverList(value: unknown, path: string): Server[] {
    if (!Array.isArray(value)) return [];
    const out: Server[] = [];
    for (const [i, item] of value.slice(0, MAX_SERVERS).entries()) {
      if (isObject(item)) out.push(this.server(item, `${path}[${i}]`));
    }
    return out;
  }

  private server(item: Obj, path: string): Server {
    const variables: Pair[] = [];
    let address = textOf(item.url).trim();
    if (isObject(item.variables)) {
      for (const [name, variable] of Object.entries(item.variables)) {
        variables.push({ key: name, value: valueText(isObject(variable) ? variable.default : undefined), enabled: true });
        address = address.split(`{${name}}`).join(`{{${name}}}`);
      }
    }
    if (address && !/^https?:\/\//i.test(address) && !address.startsWith('{{')) {
      this.context.issue(path, MSG.relativeServer);
    }
    address = address.replace(/\/+$/, '');
    return { address, description: textOf(item.description).trim(), variables };
  }

  private authReference(scheme: string, part: string): string {
    const name = authVariableName(scheme, part);
    if (!this.authNames.has(name)) {
      this.authNames.add(name);
      this.globals.push({ key: name, value: '', enabled: true, secret: true });
    }
    return `{{${name}}}`;
  }

  private folderFor(tags: unknown): string | null {
    if (!Array.isArray(tags) || tags.length === 0) return null;
    const tag = valueText(tags[0]);
    let folder = this.folders.get(tag);
    if (!folder) {
      folder = { id: this.context.newId(), name: nameOf(tag, 'API', 'tags', this.context), parentId: null };
      this.folders.set(tag, folder);
    }
    return folder.id;
  }

  private limitText(text: string, path: string): string {
    const cut = cutBytes(text, MAX_TEXT_BYTES);
    if (cut !== text) this.context.issue(path, MSG.longText);
    return cut;
  }

  convert(givenName: string): Workspace {
    const info = isObject(this.doc.info) ? this.doc.info : {};
    const fallback = valueText(givenName).trim() || '가져온 API';
    const workspace = newWorkspace(this.context, nameOf(info.title, fallback, 'info/title', this.context));

    let servers = this.documentServers();
    if (servers.length === 0) servers = [{ address: '', description: '', variables: [] }];
    const first = servers[0];
    this.globals.push({ key: 'BASE_URL', value: first.address, enabled: true }, ...first.variables.map((p) => ({ ...p })));
    if (first.address === '') this.context.issue('servers', MSG.noServer);
    if (servers.length > 1) {
      workspace.environments = servers.map(
        (server, i): Environment => ({
          id: this.context.newId(),
          name: nameOf(server.description, `서버 ${i + 1}`, `servers[${i}]/description`, this.context),
          values: [{ key: 'BASE_URL', value: server.address, enabled: true }, ...server.variables.map((p) => ({ ...p }))],
        }),
      );
    }

    const requests: RequestDoc[] = [];
    if (isObject(this.doc.paths)) {
      for (const [path, rawItem] of Object.entries(this.doc.paths)) {
        if (!path.startsWith('/')) continue;
        const item = this.resolve(rawItem, `paths/${path}`);
        for (const [member, operation] of Object.entries(item.value)) {
          const method = member.toUpperCase();
          const opPath = `paths/${path}/${member}`;
          if (method === 'TRACE') {
            this.context.issue(opPath, MSG.trace);
            continue;
          }
          if (!METHODS.includes(method) || !isObject(operation)) continue;
          if (requests.length >= MAX_OPERATIONS) fail(MSG.tooMany);
          requests.push(this.operation(path, item.value, item.chain, method, operation, opPath, requests.length));
        }
      }
    }
    if (has(this.doc, 'webhooks')) this.context.issue('webhooks', MSG.webhooks);

    workspace.globals = this.globals;
    workspace.folders = [...this.folders.values()];
    workspace.requests = requests;
    return workspace;
  }

  private operation(
    path: string,
    item: Obj,
    itemChain: readonly string[],
    method: string,
    op: Obj,
    opPath: string,
    order: number,
  ): RequestDoc {
    const ctx = this.context;
    const name = nameOf(
      textOf(op.summary).trim() || textOf(op.operationId).trim(),
      `${method} ${path}`,
      opPath,
      ctx,
    );
    const opServers = this.serverList(op.servers, `${opPath}/servers`);
    const server = opServers[0] ?? this.serverList(item.servers, `paths/${path}/servers`)[0];
    const base = server ? server.address : '{{BASE_URL}}';
    const request = newRequest(ctx, {
      name,
      folderId: this.folderFor(op.tags),
      order,
      method,
      url: base + path.replace(/\{([^{}]+)\}/g, '{{$1}}'),
      variables: server ? server.variables.map((p) => ({ ...p })) : [],
      description: this.limitText(textOf(op.description), `${opPath}/description`),
    });
    const query = request.query!;
    const headers = request.headers!;
    const variables = request.variables!;
    const addCookie = (piece: string) => {
      const cookie = request.headers!.find((h) => h.key === 'Cookie');
      if (cookie) cookie.value = `${cookie.value}; ${piece}`;
      else request.headers!.push({ key: 'Cookie', value: piece, enabled: true });
    };

    // Parameters: the path item's, then the operation's; a later one with the
    // same place and name replaces the earlier one in its position.
    const params = new Map<string, Obj>();
    const listed = [
      ...(Array.isArray(item.parameters) ? item.parameters.map((p) => [p, `paths/${path}/parameters`] as const) : []),
      ...(Array.isArray(op.parameters) ? op.parameters.map((p) => [p, `${opPath}/parameters`] as const) : []),
    ];
    for (const [raw, at] of listed) {
      const param = this.resolve(raw, at, itemChain).value;
      const key = `${textOf(param.in)}\u0000${textOf(param.name)}`;
      params.set(key, param);
    }
    let serializationNoted = false;
    const formData: Obj[] = [];
    let bodyParam: Obj | null = null;
    for (const param of params.values()) {
      const where = textOf(param.in);
      const pname = textOf(param.name);
      if (where === 'body') {
        bodyParam = param;
        continue;
      }
      if (where === 'formData') {
        formData.push(param);
        continue;
      }
      if (!pname || !['path', 'query', 'header', 'cookie'].includes(where)) continue;
      const complex =
        (has(param, 'style') && param.style !== 'form' && param.style !== 'simple') ||
        param.explode === true ||
        (this.swagger && has(param, 'collectionFormat') && param.collectionFormat !== 'csv');
      if (complex && !serializationNoted) {
        ctx.issue(`${opPath}/parameters`, MSG.serialization);
        serializationNoted = true;
      }
      const value = exampleText(this.parameterExample(param, `${opPath}/parameters`, itemChain));
      if (where === 'path') variables.push({ key: pname, value, enabled: true });
      else if (where === 'query') query.push({ key: pname, value, enabled: true });
      else if (where === 'header') headers.push({ key: pname, value, enabled: true });
      else {
        variables.push({ key: pname, value, enabled: true, secret: true });
        addCookie(`${pname}={{${pname}}}`);
      }
    }
    for (const match of path.matchAll(/\{([^{}]+)\}/g)) {
      if (!variables.some((v) => v.key === match[1])) {
        variables.push({ key: match[1], value: '', enabled: true });
        ctx.issue(`${opPath}/parameters`, MSG.emptyPathVar);
      }
    }

    if (this.swagger) this.swaggerBody(request, op, bodyParam, formData, opPath);
    else this.openApiBody(request, op, opPath);
    this.security(request, op, opPath, addCookie);
    request.examples = this.responses(op, opPath);
    if (isObject(op.callbacks) && Object.keys(op.callbacks).length > 0) ctx.issue(`${opPath}/callbacks`, MSG.callbacks);
    return request;
  }

  private setBody(request: RequestDoc, mediaType: string, mode: string, text: string, fields: Pair[], path: string) {
    request.body = { mode, text: this.limitText(text, path), fields, query: '', variables: '{}' };
    // The body's media type replaces a Content-Type header parameter.
    const headers = request.headers!.filter((h) => h.key.toLowerCase() !== 'content-type');
    headers.push({ key: 'Content-Type', value: mediaType, enabled: true });
    request.headers = headers;
  }

  private bodyExample(holder: Obj, schema: unknown, path: string): unknown {
    const own = this.ownExample(holder, path);
    if (own.found) return own.value;
    this.context.issue(path, MSG.bodyFromSchema);
    return this.schemaExample(schema, path);
  }

  private swaggerBody(request: RequestDoc, op: Obj, bodyParam: Obj | null, formData: Obj[], opPath: string) {
    const consumesList = Array.isArray(op.consumes) ? op.consumes : Array.isArray(this.doc.consumes) ? this.doc.consumes : [];
    const consumes = consumesList.filter((c): c is string => typeof c === 'string');
    if (bodyParam) {
      const mediaType = consumes.find(isJsonType) ?? consumes[0] ?? 'application/json';
      const path = `${opPath}/parameters`;
      const example = has(bodyParam, 'x-example')
        ? bodyParam['x-example']
        : has(bodyParam, 'example')
          ? bodyParam.example
          : this.bodyExample({}, bodyParam.schema, path);
      if (isJsonType(mediaType)) this.setBody(request, mediaType, 'json', jsonBody(example), [], `${opPath}/body`);
      else this.setBody(request, mediaType, 'text', exampleText(example), [], `${opPath}/body`);
      return;
    }
    if (formData.length === 0) return;
    const form = consumes.some((c) => baseMediaType(c) === 'application/x-www-form-urlencoded');
    if (!form || formData.some((p) => p.type === 'file')) {
      this.context.issue(`${opPath}/body`, MSG.multipart);
      return;
    }
    const fields = formData
      .filter((p) => textOf(p.name))
      .map((p) => ({
        key: textOf(p.name),
        value: exampleText(this.parameterExample(p, `${opPath}/parameters`, EMPTY_CHAIN)),
        enabled: true,
      }));
    this.setBody(request, 'application/x-www-form-urlencoded', 'urlencoded', '', fields, `${opPath}/body`);
  }

  private openApiBody(request: RequestDoc, op: Obj, opPath: string) {
    if (!has(op, 'requestBody')) return;
    const path = `${opPath}/requestBody`;
    const body = this.resolve(op.requestBody, path).value;
    if (!isObject(body.content)) return;
    const types = Object.keys(body.content);
    const mediaType = chooseMediaType(types);
    if (mediaType === undefined) return;
    if (types.length > 1) this.context.issue(path, MSG.mediaChoice);
    const media = isObject(body.content[mediaType]) ? (body.content[mediaType] as Obj) : {};
    const base = baseMediaType(mediaType);
    if (isJsonType(mediaType)) {
      this.setBody(request, mediaType, 'json', jsonBody(this.bodyExample(media, media.schema, path)), [], path);
    } else if (base === 'application/x-www-form-urlencoded') {
      const example = this.bodyExample(media, media.schema, path);
      const fields = isObject(example)
        ? Object.entries(example).map(([key, value]) => ({ key, value: exampleText(value), enabled: true }))
        : [];
      this.setBody(request, mediaType, 'urlencoded', '', fields, path);
    } else if (base.startsWith('text/')) {
      this.setBody(request, mediaType, 'text', exampleText(this.bodyExample(media, media.schema, path)), [], path);
    } else {
      this.context.issue(path, MSG.mediaUnsupported);
    }
  }

  private security(request: RequestDoc, op: Obj, opPath: string, addCookie: (piece: string) => void) {
    const ctx = this.context;
    const path = `${opPath}/security`;
    const requirements = Array.isArray(op.security) ? op.security : Array.isArray(this.doc.security) ? this.doc.security : [];
    if (requirements.length === 0) return;
    if (requirements.length > 1) ctx.issue(path, MSG.securityAlternatives);
    const requirement = requirements[0];
    if (!isObject(requirement)) return;
    const definitions = this.swagger
      ? this.doc.securityDefinitions
      : isObject(this.doc.components)
        ? this.doc.components.securitySchemes
        : undefined;
    for (const schemeName of Object.keys(requirement)) {
      const raw = isObject(definitions) && Object.prototype.hasOwnProperty.call(definitions, schemeName) ? definitions[schemeName] : undefined;
      const scheme = this.resolve(raw, path).value;
      const type = textOf(scheme.type);
      const httpScheme = textOf(scheme.scheme).toLowerCase();
      const hasAuth = request.auth?.type !== undefined && request.auth.type !== 'none';
      if (type === 'apiKey') {
        const key = textOf(scheme.name) || 'X-API-Key';
        const value = this.authReference(schemeName, 'KEY');
        const where = textOf(scheme.in);
        if (where === 'cookie') addCookie(`${key}=${value}`);
        else if (!hasAuth) request.auth = { type: 'apiKey', key, value, in: where === 'query' ? 'query' : 'header' };
        else (where === 'query' ? request.query! : request.headers!).push({ key, value, enabled: true });
      } else if ((this.swagger && type === 'basic') || (type === 'http' && httpScheme === 'basic')) {
        if (hasAuth) ctx.issue(path, MSG.authConflict);
        else
          request.auth = {
            type: 'basic',
            username: this.authReference(schemeName, 'USERNAME'),
            password: this.authReference(schemeName, 'PASSWORD'),
          };
      } else if ((type === 'http' && httpScheme === 'bearer') || type === 'oauth2' || type === 'openIdConnect') {
        if (hasAuth) {
          ctx.issue(path, MSG.authConflict);
          continue;
        }
        request.auth = { type: 'bearer', token: this.authReference(schemeName, 'TOKEN') };
        if (type !== 'http') ctx.issue(path, MSG.oauth);
      } else {
        ctx.issue(path, MSG.schemeUnsupported);
      }
    }
  }

  private responses(op: Obj, opPath: string): Record<string, string>[] {
    if (!isObject(op.responses)) return [];
    const out: Record<string, string>[] = [];
    for (const [key, raw] of Object.entries(op.responses).slice(0, MAX_RESPONSE_EXAMPLES)) {
      const path = `${opPath}/responses/${key}`;
      const status = exampleStatus(key, path, this.context);
      if (status === null) continue;
      const response = this.resolve(raw, path).value;
      let contentType = '';
      let value: unknown;
      let found = false;
      if (this.swagger) {
        const first = isObject(response.examples) ? Object.entries(response.examples)[0] : undefined;
        if (first) [contentType, value, found] = [first[0], first[1], true];
        else if (has(response, 'schema')) {
          [contentType, value, found] = ['application/json', this.schemaExample(response.schema, path), true];
        }
      } else if (isObject(response.content)) {
        const mediaType = chooseMediaType(Object.keys(response.content));
        if (mediaType !== undefined) {
          const media = isObject(response.content[mediaType]) ? (response.content[mediaType] as Obj) : {};
          const own = this.ownExample(media, path);
          contentType = mediaType;
          value = own.found ? own.value : this.schemaExample(media.schema, path);
          found = true;
        }
      }
      const body = !found ? '' : typeof value === 'string' ? value : JSON.stringify(value === undefined ? null : value, null, 2);
      out.push({
        name: cutBytes(nameOf(response.description, key, path, this.context), MAX_EXAMPLE_FIELD_BYTES),
        status,
        contentType: cutBytes(contentType, MAX_EXAMPLE_FIELD_BYTES),
        body: this.limitText(body, path),
      });
    }
    return out;
  }
}

// `doc` is the parsed document; `name` the given name (fallback for the
// workspace name). Fatal problems are thrown as Error with the user message.
export function convertOpenApi(doc: Record<string, unknown>, context: ImportContext, name: string): Workspace {
  return new OpenApiConverter(doc, context).convert(name);
}

// Exposed for the schema tests: an example built from `schema` within `doc`.
export function schemaExampleOf(doc: Obj, schema: unknown, context: ImportContext): unknown {
  return new OpenApiConverter(doc, context).schemaExample(schema, 'schema');
}
