// Constants and constructors of new documents, as the page creates them.
import type { RequestDoc, Workspace } from '../rpc/types';

export const METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS'] as const;
export const BODY_MODES = ['none', 'json', 'text', 'urlencoded', 'graphql'] as const;
export const PLACEHOLDER_URL = 'https://api.example.com/v1/resource';
export const VERSION = '1.2.2';

export function uuid(): string {
  // randomUUID exists only in secure contexts; a plain-HTTP address through a proxy is not one.
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

// A new request: the defaults under any given fields.
export function newRequest(fields: Partial<RequestDoc> = {}): RequestDoc {
  return {
    id: uuid(),
    name: '새 요청',
    folderId: null,
    order: 0,
    method: 'GET',
    url: PLACEHOLDER_URL,
    query: [],
    headers: [],
    variables: [],
    body: { mode: 'none', text: '', fields: [], query: '', variables: '{}' },
    auth: { type: 'none' },
    tests: [],
    extract: [],
    settings: { timeout: 30000, followRedirects: true },
    ...fields,
  };
}

export function newWorkspace(name = '나의 API 작업공간'): Workspace {
  return {
    schema: 1,
    id: uuid(),
    name,
    globals: [],
    folders: [],
    environments: [],
    requests: [newRequest()],
  };
}
