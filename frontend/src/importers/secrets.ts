// Secret separation: every credential the importer can recognise leaves the
// shared workspace for the private secret list and a `{{IMPORTED_…}}`
// reference takes its place. Runs after every converter and before the Postman
// export. Changes the workspace in place.
import type { Pair, RequestDoc, Workspace } from '../rpc/types';
import type { ImportContext, ImportSecret } from './types';
import { decodeString, scanJsonStrings, spliceRanges } from './jsonText';
import { encodeQueryPart, hasReference, isObject, isPrivateKey, Placeholders, reference, splitUrl } from './shared';

const MOVED = '비밀값을 개인 저장소로 옮기고 공유 문서에는 변수 참조만 남겼습니다.';
const URL_MOVED = '주소에 포함된 인증 비밀값을 개인 변수 참조로 바꿨습니다.';
const AUTH_MOVED = '인증 비밀값을 개인 저장소로 옮기고 변수 참조로 바꿨습니다.';
const JSON_MOVED = 'JSON의 명시적 비밀 필드 값을 변수 참조로 바꿨습니다.';
const FORM_MOVED = '폼 본문의 비밀 필드 값을 변수 참조로 바꿨습니다.';
const JSON_BROKEN = 'JSON 본문 문법을 확인하세요. 원문 문자열을 유지했습니다.';
const GRAPHQL_BROKEN = 'GraphQL 변수 JSON 문법을 확인하세요. 원문 문자열을 유지했습니다.';
const SCRIPT_NOTICE =
  '가져온 JavaScript는 기본 비활성입니다. 알려진 비밀값 패턴은 참조로 바꿨지만 난독화된 비밀값까지 판별하지 못하므로 검토 후 실행을 허용하세요.';
const TOO_LONG =
  '비밀값이 개인 저장소의 크기 한도(2560바이트)를 넘어 옮기지 못했습니다. 공유 문서에는 변수 참조만 남겼으니 개인 원본을 확인하고 값을 다시 입력하세요.';

// The largest value the credential store keeps; a longer one would make the
// core refuse the whole import after a successful preview.
const MAX_SECRET_BYTES = 2560;
const encoder = new TextEncoder();

class Separator {
  readonly secrets: ImportSecret[] = [];
  readonly names = new Placeholders();

  constructor(private readonly context: ImportContext) {}

  // Placeholders already made, by scope, origin and value: a credential
  // inherited by many requests becomes one private value, not one per request.
  private readonly made = new Map<string, string>();

  // Moves `value` to the secret list; returns the reference that replaces it.
  move(origin: string, value: string, scope: string, path: string): string {
    const seen = `${scope}\u0000${origin}\u0000${value}`;
    const known = this.made.get(seen);
    if (known !== undefined) return reference(known);
    const name = this.names.next(origin);
    this.made.set(seen, name);
    if (encoder.encode(value).length > MAX_SECRET_BYTES) {
      this.context.issue(path, TOO_LONG);
    } else {
      this.secrets.push(scope ? { key: name, value, scope } : { key: name, value });
    }
    return reference(name);
  }

  // Whether `value` is worth moving: not empty, not already a reference.
  static movable(value: unknown): value is string {
    return typeof value === 'string' && value !== '' && !hasReference(value);
  }

  // The pair rule: a pair marked secret or with a private name loses its
  // value to a placeholder. Returns whether anything moved.
  pairs(list: Pair[] | undefined, scope: string, path: string): boolean {
    let moved = false;
    for (const pair of list ?? []) {
      if (pair.secret !== true && !isPrivateKey(pair.key)) continue;
      if (Separator.movable(pair.value)) {
        pair.value = this.move(pair.key, pair.value, scope, path);
        delete pair.secret;
        moved = true;
      } else if (pair.secret === true && pair.value) {
        // A reference is no secret; the flag would make the core refuse it.
        delete pair.secret;
      }
    }
    if (moved) this.context.issue(path, MOVED);
    return moved;
  }

  // User information of an http(s)/ws(s) URL, and private query values.
  url(url: string, scope: string, path: string, withQuery: boolean): string {
    const m = /^(?:https?|wss?):\/\//i.exec(url);
    if (!m) return url;
    const authorityStart = m[0].length;
    let authorityEnd = url.slice(authorityStart).search(/[/?#]/);
    authorityEnd = authorityEnd < 0 ? url.length : authorityStart + authorityEnd;
    const authority = url.slice(authorityStart, authorityEnd);
    const at = authority.lastIndexOf('@');
    let out = url;
    if (at >= 0) {
      const info = authority.slice(0, at);
      const colon = info.indexOf(':');
      const user = colon < 0 ? info : info.slice(0, colon);
      const password = colon < 0 ? null : info.slice(colon + 1);
      let changed = false;
      const swap = (part: string, origin: string) => {
        if (!Separator.movable(part)) return part;
        changed = true;
        return this.move(origin, decodeUrlPart(part), scope, path);
      };
      const newInfo = swap(user, 'URL_USERNAME') + (password === null ? '' : ':' + swap(password, 'URL_PASSWORD'));
      if (changed) {
        this.context.issue(path, URL_MOVED);
        out = url.slice(0, authorityStart) + newInfo + authority.slice(at) + url.slice(authorityEnd);
      }
    }
    if (withQuery && out.includes('?')) {
      const split = splitUrl(out);
      if (this.pairs(split.query, scope, path + '/query')) {
        const hash = split.url.indexOf('#', authorityStart);
        const base = hash < 0 ? split.url : split.url.slice(0, hash);
        const fragment = hash < 0 ? '' : split.url.slice(hash);
        const query = split.query.map((p) => `${encodeQueryPart(p.key)}=${encodeQueryPart(p.value)}`).join('&');
        out = `${base}?${query}${fragment}`;
      }
    }
    return out;
  }

  // Private string values of a JSON text replaced in place; everything else
  // stays byte for byte. null when the text is not JSON.
  json(text: string, scope: string, path: string): { text: string; moved: boolean } | null {
    const values = scanJsonStrings(text, isPrivateKey);
    if (values === null) return null;
    const edits: { start: number; end: number; text: string }[] = [];
    for (const value of values) {
      if (value.key === null || !isPrivateKey(value.key)) continue;
      const decoded = decodeString(text.slice(value.start, value.end));
      if (!Separator.movable(decoded)) continue;
      edits.push({ start: value.start, end: value.end, text: JSON.stringify(this.move(value.key, decoded, scope, path)) });
    }
    return { text: spliceRanges(text, edits), moved: edits.length > 0 };
  }

  // Private fields of a form-encoded text ("a=1&password=x") replaced in
  // place; every other byte stays as written.
  form(text: string, scope: string, path: string): { text: string; moved: boolean } {
    let moved = false;
    const parts = text.split('&').map((part) => {
      const eq = part.indexOf('=');
      if (eq < 0) return part;
      const key = decodeFormPart(part.slice(0, eq));
      const value = decodeFormPart(part.slice(eq + 1));
      if (!isPrivateKey(key) || !Separator.movable(value)) return part;
      moved = true;
      return part.slice(0, eq + 1) + this.move(key, value, scope, path);
    });
    return { text: parts.join('&'), moved };
  }

  script(source: string, path: string): string {
    const literals = scriptLiterals(source);
    const edits: { start: number; end: number; text: string }[] = [];
    literals.forEach((literal, k) => {
      const value = literal.value;
      if (!Separator.movable(value)) return;
      const before = source.slice(Math.max(0, literal.start - 200), literal.start);
      const previous = k > 0 ? literals[k - 1] : null;
      const between = previous ? source.slice(previous.end, literal.start) : '';
      let origin: string | null = null;
      // .set("<private name>", "<value>")
      if (previous && /^\s*,\s*$/.test(between) && isPrivateKey(previous.value) &&
          /\.set\s*\(\s*$/.test(source.slice(Math.max(0, previous.start - 50), previous.start))) {
        origin = previous.value;
      }
      // "<private name>": "<value>"  or  <private identifier> = "<value>"
      if (origin === null && previous && /^\s*[:=]\s*$/.test(between) && isPrivateKey(previous.value)) {
        origin = previous.value;
      }
      if (origin === null) {
        const m = /([A-Za-z_$][\w$]*)\s*[:=]\s*$/.exec(before);
        if (m && isPrivateKey(m[1])) origin = m[1];
      }
      if (origin === null && /^(?:bearer|basic) \S/i.test(value)) origin = 'SCRIPT_AUTHORIZATION';
      if (origin === null) return;
      edits.push({ start: literal.start, end: literal.end, text: JSON.stringify(this.move(origin, value, '', path)) });
    });
    return spliceRanges(source, edits);
  }
}

function decodeFormPart(part: string): string {
  return decodeUrlPart(part.replace(/\+/g, ' '));
}

function decodeUrlPart(part: string): string {
  try {
    return decodeURIComponent(part);
  } catch {
    return part;
  }
}

interface Literal {
  start: number;
  end: number;
  value: string;
}

const ESCAPES: Record<string, string> = { n: '\n', t: '\t', r: '\r', b: '\b', f: '\f', v: '\v', '0': '\0' };

// The single- and double-quoted string literals of a script, skipping
// comments and template literals; values decoded with the usual escapes.
function scriptLiterals(source: string): Literal[] {
  const out: Literal[] = [];
  const n = source.length;
  let i = 0;
  while (i < n) {
    const c = source[i];
    if (c === '/' && source[i + 1] === '/') {
      const end = source.indexOf('\n', i);
      i = end < 0 ? n : end;
    } else if (c === '/' && source[i + 1] === '*') {
      const end = source.indexOf('*/', i + 2);
      i = end < 0 ? n : end + 2;
    } else if (c === '`') {
      let j = i + 1;
      while (j < n && source[j] !== '`') j += source[j] === '\\' ? 2 : 1;
      i = j + 1;
    } else if (c === '"' || c === "'") {
      let j = i + 1;
      let value = '';
      let closed = false;
      while (j < n) {
        const d = source[j];
        if (d === c) {
          closed = true;
          break;
        }
        if (d === '\n') break;
        if (d === '\\') {
          const e = source[j + 1] ?? '';
          if (e === 'u' && /^[0-9a-fA-F]{4}$/.test(source.slice(j + 2, j + 6))) {
            value += String.fromCharCode(parseInt(source.slice(j + 2, j + 6), 16));
            j += 6;
          } else if (e === 'x' && /^[0-9a-fA-F]{2}$/.test(source.slice(j + 2, j + 4))) {
            value += String.fromCharCode(parseInt(source.slice(j + 2, j + 4), 16));
            j += 4;
          } else if (e === '\n') {
            j += 2;
          } else {
            value += ESCAPES[e] ?? e;
            j += 2;
          }
          continue;
        }
        value += d;
        j++;
      }
      if (closed) out.push({ start: i, end: j + 1, value });
      i = j + 1;
    } else {
      i++;
    }
  }
  return out;
}

function isFormEncoded(headers: Pair[] | undefined): boolean {
  return (headers ?? []).some(
    (h) => h.enabled !== false && h.key.toLowerCase() === 'content-type' &&
      h.value.split(';')[0].trim().toLowerCase() === 'application/x-www-form-urlencoded',
  );
}

function reservePairs(names: Placeholders, list: Pair[] | undefined): void {
  for (const pair of list ?? []) names.reserve(pair.key);
}

const AUTH_FIELDS: Record<string, string[]> = {
  bearer: ['token'],
  basic: ['username', 'password'],
  apiKey: ['value'],
  apikey: ['value'],
  'api-key': ['value'],
};

function separateRequest(sep: Separator, request: RequestDoc, context: ImportContext): void {
  const path = `requests/${request.id}`;
  request.url = sep.url(request.url, '', path, false);
  const split = splitUrl(request.url);
  if (split.query.length > 0) {
    request.url = split.url;
    request.query = [...(request.query ?? []), ...split.query];
  }
  sep.pairs(request.headers, '', path + '/headers');
  sep.pairs(request.query, '', path + '/query');
  sep.pairs(request.variables, '', path + '/variables');
  sep.pairs(request.body?.fields, '', path + '/body/fields');

  const auth = request.auth;
  if (auth && typeof auth.type === 'string') {
    let moved = false;
    for (const field of AUTH_FIELDS[auth.type] ?? []) {
      const record = auth as Record<string, unknown>;
      const value = record[field];
      if (!Separator.movable(value)) continue;
      record[field] = sep.move(`${auth.type}_${field}`, value, '', path + '/auth');
      moved = true;
    }
    if (moved) context.issue(path + '/auth', AUTH_MOVED);
  }

  const body = request.body;
  if (body?.mode === 'json' && typeof body.text === 'string' && body.text.trim() !== '') {
    const result = sep.json(body.text, '', path + '/body');
    if (result === null) context.issue(path + '/body', JSON_BROKEN);
    else if (result.moved) {
      body.text = result.text;
      context.issue(path + '/body', JSON_MOVED);
    }
  }
  if (body?.mode === 'text' && typeof body.text === 'string' && isFormEncoded(request.headers)) {
    // A form posted as raw text (a copied curl --data-raw) carries its fields
    // in the text itself.
    const result = sep.form(body.text, '', path + '/body');
    if (result.moved) {
      body.text = result.text;
      context.issue(path + '/body', FORM_MOVED);
    }
  }
  if (body?.mode === 'graphql' && typeof body.variables === 'string' && body.variables.trim() !== '') {
    const result = sep.json(body.variables, '', path + '/body/variables');
    if (result === null) context.issue(path + '/body/variables', GRAPHQL_BROKEN);
    else body.variables = result.text;
  }
  for (const example of request.examples ?? []) {
    if (!isObject(example) || typeof example.body !== 'string' || example.body.trim() === '') continue;
    const result = sep.json(example.body, '', path + '/examples');
    if (result !== null) example.body = result.text;
  }

  const scripts = request.scripts;
  if (scripts) {
    for (const key of ['preRequest', 'tests'] as const) {
      const source = scripts[key];
      if (typeof source !== 'string' || source.trim() === '') continue;
      scripts[key] = sep.script(source, `${path}/scripts/${key}`);
      context.issue(`${path}/scripts/${key}`, SCRIPT_NOTICE);
    }
  }
}

// Separates the secrets of `workspace` (changed in place) and returns them.
// Throws "JSON 본문의 계층이 너무 깊습니다." for a body nested too deeply.
export function separateSecrets(workspace: Workspace, context: ImportContext): ImportSecret[] {
  const sep = new Separator(context);
  reservePairs(sep.names, workspace.globals);
  for (const environment of workspace.environments) reservePairs(sep.names, environment.values);
  for (const request of workspace.requests) {
    reservePairs(sep.names, request.variables);
    reservePairs(sep.names, request.headers);
    reservePairs(sep.names, request.query);
    reservePairs(sep.names, request.body?.fields);
  }

  sep.pairs(workspace.globals, '', 'globals');
  for (const environment of workspace.environments) {
    sep.pairs(environment.values, environment.id, `environments/${environment.id}`);
  }
  for (const pair of workspace.globals) pair.value = sep.url(pair.value, '', 'globals', true);
  for (const environment of workspace.environments) {
    for (const pair of environment.values ?? []) {
      pair.value = sep.url(pair.value, environment.id, `environments/${environment.id}`, true);
    }
  }
  for (const request of workspace.requests) separateRequest(sep, request, context);
  return sep.secrets;
}
