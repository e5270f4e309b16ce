// Helpers every converter shares: the import context with its bounded issue
// list, names, lists and pairs read from outside documents, the private key
// pattern, placeholder naming and the new-record defaults. DOM-free.
import type { Pair, RequestDoc, Workspace } from '../rpc/types';
import { MAX_ISSUES, MAX_LIST_ITEMS, MAX_NAME_CHARS } from './types';
import type { ImportContext, ImportIssue } from './types';

export type Obj = Record<string, unknown>;

export function isObject(value: unknown): value is Obj {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// A version-4 UUID in lower-case 8-4-4-4-12 form from the platform's secure
// random source (present in every browser and in Node 19+).
// Random bytes are drawn 4 KiB at a time: a large import makes thousands of
// ids, and one call per id costs more than the rest of the id.
const randomPool = new Uint8Array(4096);
let randomAt = randomPool.length;
const HEX = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, '0'));

export function uuidV4(): string {
  if (randomAt + 16 > randomPool.length) {
    globalThis.crypto.getRandomValues(randomPool);
    randomAt = 0;
  }
  const b = randomPool.subarray(randomAt, randomAt + 16);
  randomAt += 16;
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  let hex = '';
  for (let i = 0; i < 16; i++) {
    hex += HEX[b[i]];
    if (i === 3 || i === 5 || i === 7 || i === 9) hex += '-';
  }
  return hex;
}

// The context of one conversion. `issues` keeps the first MAX_ISSUES entries;
// later ones are dropped silently.
export interface Context extends ImportContext {
  readonly issues: ImportIssue[];
}

export function createContext(newId: () => string = uuidV4): Context {
  const issues: ImportIssue[] = [];
  return {
    issues,
    issue(path: string, reason: string) {
      if (issues.length < MAX_ISSUES) issues.push({ path, reason });
    },
    newId,
  };
}

export function fail(message: string): never {
  throw new Error(message);
}

// The value text rule: null and absent give ""; texts stay; numbers and
// booleans become their text; anything else gives "".
export function valueText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  return '';
}

// The first `max` code points of `text` (never half of a surrogate pair), so
// 200 characters stay within the core's 800-byte name limit.
export function cutChars(text: string, max: number): string {
  if (text.length <= max) return text;
  let out = '';
  let count = 0;
  for (const ch of text) {
    if (count === max) break;
    out += ch;
    count++;
  }
  return out;
}

function charCount(text: string): number {
  if (text.length <= MAX_NAME_CHARS) return text.length;
  let n = 0;
  for (const _ of text) n++;
  return n;
}

// A display name: the trimmed value text, `fallback` when empty; longer than
// 200 characters is cut with an issue at `path`.
export function nameOf(value: unknown, fallback: string, path: string, context: ImportContext): string {
  const name = valueText(value).trim() || fallback;
  if (charCount(name) > MAX_NAME_CHARS) {
    context.issue(path, '긴 이름을 200자로 줄였습니다.');
    return cutChars(name, MAX_NAME_CHARS).trim() || fallback;
  }
  return name;
}

// A list of the source: absent gives []; not a list or more than 2000 items
// throws "<label> 목록을 확인하세요.".
export function listOf(value: unknown, label: string): unknown[] {
  if (value === undefined || value === null) return [];
  if (!Array.isArray(value) || value.length > MAX_LIST_ITEMS) fail(`${label} 목록을 확인하세요.`);
  return value;
}

// Pairs from a source list of {key|name, value, enabled|disabled, secret|type}
// items. `label` names the list in messages and issue paths.
export function pairsOf(value: unknown, label: string, context: ImportContext): Pair[] {
  const out: Pair[] = [];
  listOf(value, label).forEach((item, index) => {
    if (!isObject(item)) fail(`${label} 항목을 확인하세요.`);
    const key = valueText(item.key !== undefined && item.key !== null ? item.key : item.name);
    if (charCount(key) > MAX_NAME_CHARS) fail('변수 또는 헤더 이름이 너무 깁니다.');
    let text = valueText(item.value);
    if (typeof item.value === 'object' && item.value !== null) {
      context.issue(`${label}[${index}].value`, '객체 값은 문자열로 변환하지 않았습니다.');
      text = '';
    }
    const enabled = 'enabled' in item && item.enabled !== undefined ? item.enabled !== false : item.disabled !== true;
    const pair: Pair = { key, value: text, enabled };
    if (item.secret === true || item.type === 'secret') pair.secret = true;
    out.push(pair);
  });
  return out;
}

// Later lists override earlier ones key by key; each key keeps the position
// of its first appearance. Pairs are copied.
export function mergePairs(...lists: Pair[][]): Pair[] {
  const out: Pair[] = [];
  const at = new Map<string, number>();
  for (const list of lists) {
    for (const pair of list) {
      const index = at.get(pair.key);
      if (index === undefined) {
        at.set(pair.key, out.length);
        out.push({ ...pair });
      } else {
        out[index] = { ...pair };
      }
    }
  }
  return out;
}

// The private key pattern, case-insensitive: authorization, cookie, password,
// passwd or secret anywhere; token or api-key as a whole word delimited by
// start, end, "_", " ", "." or "-"; or exactly accessToken, refreshToken,
// clientSecret or apiKey.
const PRIVATE_ANYWHERE = /authorization|cookie|password|passwd|secret/i;
const PRIVATE_WORD = /(?:^|[_ .-])(?:token|api[_ .-]?key)(?=$|[_ .-])/i;
const PRIVATE_EXACT = /^(?:accessToken|refreshToken|clientSecret|apiKey)$/i;

export function isPrivateKey(name: string): boolean {
  return PRIVATE_ANYWHERE.test(name) || PRIVATE_WORD.test(name) || PRIVATE_EXACT.test(name);
}

// A `{{…}}` reference anywhere in the text.
export function hasReference(text: string): boolean {
  return /\{\{[^{}]*\}\}/.test(text);
}

// Placeholder names for one import: "IMPORTED_" + a running number + "_" +
// the origin upper-cased with every character outside A-Z, 0-9 and "_" made
// "_", cut to 45 characters ("SECRET" when empty). Names already used as keys
// in the workspace are reserved and never handed out.
export class Placeholders {
  private readonly used = new Set<string>();
  private counter = 0;

  reserve(key: string): void {
    this.used.add(key);
  }

  next(origin: string): string {
    const tail = origin.toUpperCase().replace(/[^A-Z0-9_]/g, '_').slice(0, 45) || 'SECRET';
    let name: string;
    do {
      this.counter++;
      name = `IMPORTED_${this.counter}_${tail}`;
    } while (this.used.has(name));
    this.used.add(name);
    return name;
  }
}

export function reference(name: string): string {
  return `{{${name}}}`;
}

export const METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS'];

// The new-request defaults with `fields` laid over them; a fresh id unless
// `fields` has one. The URL placeholder matches the page's new request.
export function newRequest(context: ImportContext, fields: Partial<RequestDoc> = {}): RequestDoc {
  return {
    id: context.newId(),
    name: '새 요청',
    folderId: null,
    order: 0,
    method: 'GET',
    protocol: 'http',
    url: 'https://api.example.com/items',
    query: [],
    headers: [],
    variables: [],
    body: { mode: 'none', text: '', fields: [], query: '', variables: '{}' },
    auth: { type: 'none' },
    tests: [],
    extract: [],
    examples: [],
    description: '',
    scripts: { preRequest: '', tests: '' },
    settings: { timeout: 30000, followRedirects: true },
    ...fields,
  };
}

// A new workspace for an import: no requests, scripts disabled.
export function newWorkspace(context: ImportContext, name: string): Workspace {
  return {
    schema: 1,
    id: context.newId(),
    name,
    globals: [],
    folders: [],
    requests: [],
    environments: [],
    scriptsEnabled: false,
  };
}

function decodeComponent(text: string): string {
  try {
    return decodeURIComponent(text.replace(/\+/g, ' '));
  } catch {
    return text;
  }
}

// Form-encoded "a=1&b=2" as enabled pairs (a part without "=" is a key with an
// empty value; empty parts are skipped). Malformed escapes stay as written.
export function formPairs(text: string): Pair[] {
  const out: Pair[] = [];
  for (const part of text.split('&')) {
    if (part === '') continue;
    const eq = part.indexOf('=');
    const key = eq < 0 ? part : part.slice(0, eq);
    const value = eq < 0 ? '' : part.slice(eq + 1);
    out.push({ key: decodeComponent(key), value: decodeComponent(value), enabled: true });
  }
  return out;
}

// Splits a URL at its first "?" into the address (keeping any "#" fragment)
// and the query pairs.
export function splitUrl(url: string): { url: string; query: Pair[] } {
  const q = url.indexOf('?');
  if (q < 0) return { url, query: [] };
  const hash = url.indexOf('#', q);
  const queryText = hash < 0 ? url.slice(q + 1) : url.slice(q + 1, hash);
  const fragment = hash < 0 ? '' : url.slice(hash);
  return { url: url.slice(0, q) + fragment, query: formPairs(queryText) };
}

// Percent-encoding for one query part that keeps "{{" and "}}" references.
export function encodeQueryPart(text: string): string {
  return text
    .split(/(\{\{[^{}]*\}\})/)
    .map((piece, i) => (i % 2 === 1 ? piece : encodeURIComponent(piece)))
    .join('');
}

// Header lines "name: value" of a text block; lines that are not of that form
// give an issue at `path`. Blank lines are skipped.
export function headerLines(text: string, path: string, context: ImportContext): Pair[] {
  const out: Pair[] = [];
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (line === '') continue;
    const header = headerLine(line);
    if (header) out.push(header);
    else context.issue(path, '이름과 값으로 나눌 수 없는 헤더를 생략했습니다.');
  }
  return out;
}

// One "name: value" line, or null when there is no ":" after at least one
// character.
export function headerLine(line: string): Pair | null {
  const colon = line.indexOf(':');
  if (colon < 1) return null;
  return { key: line.slice(0, colon).trim(), value: line.slice(colon + 1).trim(), enabled: true };
}

const MAX_EXAMPLE_BODY_BYTES = 1_048_576;

// An example's status as the core accepts it: "", "default" or 100..599.
// "2XX"-style ranges become "200" and anything else "default", each with an
// issue at `path`.
export function exampleStatus(value: unknown, path: string, context: ImportContext): string {
  const text = valueText(value).trim();
  if (text === '' || text === 'default') return text;
  if (/^[1-5]\d\d$/.test(text)) return text;
  if (/^[1-5]xx$/i.test(text)) {
    context.issue(path, `응답 상태 범위 ${text}를 대표 코드 ${text[0]}00으로 바꿨습니다.`);
    return `${text[0]}00`;
  }
  if (text.toLowerCase() === 'default') return 'default';
  context.issue(path, `응답 예시 상태 코드 ${cutChars(text, 20)}는 지원하지 않아 default로 바꿨습니다.`);
  return 'default';
}

// A response example within the core's limits: name cut to 200 characters,
// status as above, content type cut to 200 characters. A body over 1 MiB
// leaves the example out (null) with an issue.
export function exampleOf(
  fields: { name: unknown; status: unknown; contentType: unknown; body: unknown },
  fallbackName: string,
  path: string,
  context: ImportContext,
): { name: string; status: string; contentType: string; body: string } | null {
  const body = valueText(fields.body);
  if (body.length > MAX_EXAMPLE_BODY_BYTES / 3 && new TextEncoder().encode(body).length > MAX_EXAMPLE_BODY_BYTES) {
    context.issue(path, '1MB를 넘는 응답 예시 본문은 가져오지 않았습니다.');
    return null;
  }
  return {
    name: nameOf(fields.name, fallbackName, path + '/name', context),
    status: exampleStatus(fields.status, path + '/status', context),
    contentType: cutChars(valueText(fields.contentType).trim(), MAX_NAME_CHARS),
    body,
  };
}
