// The one channel to the application core. The page runs unchanged in two
// hosts: the desktop window binds `window.go.main.Frontend.Call`, and the web
// service answers `POST /rpc` behind a bearer token kept in session storage.

export type Params = Record<string, unknown>;
export type RpcCall = (method: string, params?: Params) => Promise<unknown>;

export const TOKEN_KEY = 'corvane-token';
export const MSG_BAD_TOKEN = '접속 키를 확인하세요.';
export const MSG_NO_APP = '앱 연결을 확인하세요.';

interface DesktopFrontend {
  Call(method: string, params: string): Promise<string>;
}

declare global {
  interface Window {
    go?: { main?: { Frontend?: DesktopFrontend } };
  }
}

export function desktopFrontend(): DesktopFrontend | undefined {
  return typeof window === 'undefined' ? undefined : window.go?.main?.Frontend;
}

export function isDesktop(): boolean {
  return desktopFrontend() !== undefined;
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return String(error);
}

// The desktop binding answers JSON text; a rejection carries the core's message.
export function desktopCall(frontend: DesktopFrontend): RpcCall {
  return async (method, params = {}) => {
    let text: string;
    try {
      text = await frontend.Call(method, JSON.stringify(params));
    } catch (error) {
      throw new Error(errorText(error));
    }
    return JSON.parse(text);
  };
}

export type Fetch = (url: string, init: RequestInit) => Promise<Response>;

// The web host: every call is a POST /rpc with the session's token. HTTP
// refusals map to the two user messages; the core's own errors come back in a
// 200 answer under `error`.
export function webCall(fetchFn: Fetch, token: () => string): RpcCall {
  return async (method, params = {}) => {
    let response: Response;
    try {
      response = await fetchFn('/rpc', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token()}` },
        body: JSON.stringify({ method, params }),
      });
    } catch {
      throw new Error(MSG_NO_APP);
    }
    if (!response.ok) throw new Error(response.status === 401 ? MSG_BAD_TOKEN : MSG_NO_APP);
    let body: { result?: unknown; error?: unknown };
    try {
      body = await response.json();
    } catch {
      throw new Error(MSG_NO_APP);
    }
    if (body && body.error !== undefined && body.error !== null && body.error !== '') {
      const error = body.error;
      if (typeof error === 'object' && error !== null && 'message' in error) {
        throw new Error(String((error as { message: unknown }).message));
      }
      throw new Error(String(error));
    }
    return body?.result;
  };
}

export function sessionToken(): string {
  try {
    return sessionStorage.getItem(TOKEN_KEY) ?? '';
  } catch {
    return '';
  }
}

export function storeToken(token: string): void {
  sessionStorage.setItem(TOKEN_KEY, token);
}

// The channel of this page's host.
export function hostCall(): RpcCall {
  const frontend = desktopFrontend();
  if (frontend) return desktopCall(frontend);
  return webCall((url, init) => fetch(url, init), sessionToken);
}

export { errorText };
