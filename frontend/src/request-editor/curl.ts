// "cURL로 복사": the working copy as one curl command for a POSIX shell.
//
// The command is what the shared files hold: `{{name}}` references stay as
// written (their values, private ones included, live in the core and the
// vault, never in the page). A literal value in a private place — a header,
// query or form field under a private name, an auth field, a URL password, a
// private member of a JSON body — is replaced by "[REDACTED]", so a command
// pasted into a chat or a ticket carries no credential. Every word is single
// quoted, so the shell expands nothing; the command reads back through the
// cURL importer.
import type { Pair, RequestDoc } from '../rpc/types';

export const REDACTED = '[REDACTED]';
export const TOO_DEEP = '[내용 생략]';
const MAX_JSON_DEPTH = 50;

// Private names: "authorization", "cookie", "password", "passwd" or "secret"
// anywhere; "token" or "api key" as a whole word; a few exact names.
const PRIVATE_ANYWHERE = /authorization|cookie|password|passwd|secret/i;
const PRIVATE_WORD = /(?:^|[_ .-])(?:token|api[_ .-]?key)(?:$|[_ .-])/i;
const PRIVATE_EXACT = new Set(['accessToken', 'refreshToken', 'clientSecret', 'apiKey']);

export function isPrivateName(name: string): boolean {
  return PRIVATE_ANYWHERE.test(name) || PRIVATE_WORD.test(name) || PRIVATE_EXACT.has(name);
}

// A value that names a variable is kept; any other non-empty value is hidden.
function hidden(value: string): string {
  return value === '' || value.includes('{{') ? value : REDACTED;
}

function guard(name: string, value: string): string {
  return isPrivateName(name) ? hidden(value) : value;
}

export function shellQuote(word: string): string {
  return `'${word.replace(/'/g, `'\\''`)}'`;
}

// Percent-encoding that leaves `{{` and `}}` readable.
function encode(text: string): string {
  return encodeURIComponent(text).replace(/%7B%7B/gi, '{{').replace(/%7D%7D/gi, '}}');
}

function decode(text: string): string {
  try {
    return decodeURIComponent(text.replace(/\+/g, ' '));
  } catch {
    return text;
  }
}

// Hides the password of `user:password@` and private query values of a URL.
function guardUrl(url: string): string {
  let out = url.replace(/^([a-z][a-z0-9+.-]*:\/\/)([^/?#@]*)@/i, (all, scheme: string, info: string) => {
    const colon = info.indexOf(':');
    if (colon < 0) return all;
    return `${scheme}${info.slice(0, colon)}:${hidden(info.slice(colon + 1))}@`;
  });
  const q = out.indexOf('?');
  if (q < 0) return out;
  const hash = out.indexOf('#', q);
  const query = out.slice(q + 1, hash < 0 ? undefined : hash);
  const guarded = query
    .split('&')
    .map((part) => {
      const eq = part.indexOf('=');
      if (eq < 0 || !isPrivateName(decode(part.slice(0, eq)))) return part;
      const value = hidden(decode(part.slice(eq + 1)));
      return value === REDACTED ? `${part.slice(0, eq + 1)}${REDACTED}` : part;
    })
    .join('&');
  out = out.slice(0, q + 1) + guarded + (hash < 0 ? '' : out.slice(hash));
  return out;
}

function enabled(pairs: Pair[] | undefined): Pair[] {
  return (pairs ?? []).filter((p) => p.enabled !== false && p.key !== '');
}

// Replaces the private text members of a JSON value; false when it nests
// deeper than can be checked.
function guardJson(value: unknown, depth: number): boolean {
  if (depth > MAX_JSON_DEPTH) return false;
  if (Array.isArray(value)) return value.every((item) => guardJson(item, depth + 1));
  if (value === null || typeof value !== 'object') return true;
  const record = value as Record<string, unknown>;
  for (const [key, member] of Object.entries(record)) {
    if (typeof member === 'string' && isPrivateName(key)) record[key] = hidden(member);
    else if (!guardJson(member, depth + 1)) return false;
  }
  return true;
}

// A JSON text with private members hidden; re-written (indented by two
// spaces) only when something was hidden, so literals stay as typed otherwise.
function guardJsonText(text: string): string {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return text;
  }
  const before = JSON.stringify(value);
  if (!guardJson(value, 0)) return TOO_DEEP;
  return JSON.stringify(value) === before ? text : JSON.stringify(value, null, 2);
}

interface Parts {
  url: string;
  query: Pair[];
  headers: [string, string][];
  user?: string;
  data: string[]; // option and value, in pairs
  contentType?: string;
}

function authParts(request: RequestDoc, parts: Parts): void {
  const auth = request.auth ?? {};
  if (auth.type === 'bearer') parts.headers.push(['Authorization', `Bearer ${hidden(auth.token ?? '')}`]);
  else if (auth.type === 'basic') parts.user = `${hidden(auth.username ?? '')}:${hidden(auth.password ?? '')}`;
  else if (auth.type === 'apiKey' && auth.key) {
    const value = hidden(auth.value ?? '');
    if (auth.in === 'query') parts.query.push({ key: auth.key, value });
    else parts.headers.push([auth.key, value]);
  }
}

function bodyParts(request: RequestDoc, parts: Parts): void {
  const body = request.body ?? {};
  if (body.mode === 'json' && body.text) {
    parts.data.push('--data-raw', guardJsonText(body.text));
    parts.contentType = 'application/json';
  } else if (body.mode === 'text' && body.text) {
    parts.data.push('--data-raw', body.text);
  } else if (body.mode === 'urlencoded') {
    for (const field of enabled(body.fields)) parts.data.push('--data-urlencode', `${field.key}=${guard(field.key, field.value)}`);
  } else if (body.mode === 'graphql') {
    let variables: unknown = {};
    try {
      variables = JSON.parse(guardJsonText(body.variables || '{}'));
    } catch {
      variables = {};
    }
    parts.data.push('--data-raw', JSON.stringify({ query: body.query ?? '', variables }));
    parts.contentType = 'application/json';
  }
}

// The protocols a curl command can stand for.
export function canCopyAsCurl(request: RequestDoc): boolean {
  const protocol = (request.protocol ?? 'http').toLowerCase() || 'http';
  return protocol === 'http' || protocol === 'graphql' || protocol === 'sse';
}

export function curlCommand(request: RequestDoc): string {
  const parts: Parts = {
    url: guardUrl(request.url),
    query: enabled(request.query).map((p) => ({ ...p, value: guard(p.key, p.value) })),
    headers: enabled(request.headers).map((h) => [h.key, guard(h.key, h.value)]),
    data: [],
  };
  authParts(request, parts);
  bodyParts(request, parts);
  if (parts.contentType && !parts.headers.some(([name]) => name.toLowerCase() === 'content-type')) {
    parts.headers.push(['Content-Type', parts.contentType]);
  }
  let url = parts.url;
  if (parts.query.length > 0) {
    const query = parts.query.map((p) => `${encode(p.key)}=${encode(p.value)}`).join('&');
    const hash = url.indexOf('#');
    const [base, fragment] = hash < 0 ? [url, ''] : [url.slice(0, hash), url.slice(hash)];
    url = `${base}${base.includes('?') ? '&' : '?'}${query}${fragment}`;
  }

  const method = (request.method || 'GET').toUpperCase();
  const words: string[][] = [['curl']];
  if (method === 'HEAD') words[0].push('--head');
  else if (method !== 'GET' || parts.data.length > 0) words[0].push('-X', method);
  words[0].push(shellQuote(url));
  for (const [name, value] of parts.headers) words.push(['-H', shellQuote(`${name}: ${value}`)]);
  if (parts.user !== undefined) words.push(['-u', shellQuote(parts.user)]);
  for (let i = 0; i < parts.data.length; i += 2) words.push([parts.data[i], shellQuote(parts.data[i + 1])]);
  if (request.settings?.followRedirects !== false) words.push(['-L']);
  const timeout = request.settings?.timeout;
  if (typeof timeout === 'number' && Number.isFinite(timeout) && timeout > 0) words.push(['--max-time', String(timeout / 1000)]);
  return words.map((line) => line.join(' ')).join(' \\\n  ');
}
