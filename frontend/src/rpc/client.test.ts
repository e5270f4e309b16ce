import { describe, expect, it } from 'vitest';
import { desktopCall, MSG_BAD_TOKEN, MSG_NO_APP, webCall } from './client';

function answer(status: number, body: unknown): typeof fetch {
  return (async () =>
    new Response(typeof body === 'string' ? body : JSON.stringify(body), { status })) as unknown as typeof fetch;
}

describe('web host', () => {
  it('posts method and params with the bearer token', async () => {
    let seen: { url: string; init: RequestInit } | undefined;
    const call = webCall(async (url, init) => {
      seen = { url, init };
      return new Response('{"result":{"generation":3}}');
    }, () => 'secret-token');
    expect(await call('state_revision')).toEqual({ generation: 3 });
    expect(seen!.url).toBe('/rpc');
    expect(seen!.init.method).toBe('POST');
    expect((seen!.init.headers as Record<string, string>).Authorization).toBe('Bearer secret-token');
    expect(JSON.parse(seen!.init.body as string)).toEqual({ method: 'state_revision', params: {} });
  });

  it.each([
    ['401', answer(401, 'Unauthorized'), MSG_BAD_TOKEN],
    ['403', answer(403, 'Method not available'), MSG_NO_APP],
    ['503', answer(503, ''), MSG_NO_APP],
    ['network failure', (async () => { throw new TypeError('fetch failed'); }) as unknown as typeof fetch, MSG_NO_APP],
    ['core error text', answer(200, { error: '다른 편집이 먼저 반영됐습니다. 다시 읽으세요' }), '다른 편집이 먼저 반영됐습니다. 다시 읽으세요'],
    ['core error object', answer(200, { error: { message: '실행할 요청이 없습니다' } }), '실행할 요청이 없습니다'],
    ['not JSON', answer(200, '<html>'), MSG_NO_APP],
  ])('maps %s to its message', async (_name, fetchFn, message) => {
    await expect(webCall(fetchFn, () => '')('get_state')).rejects.toThrow(message);
  });
});

describe('desktop host', () => {
  it('sends JSON text and parses the answer; a rejection is the error', async () => {
    const calls: [string, string][] = [];
    const call = desktopCall({
      Call: async (method, params) => {
        calls.push([method, params]);
        if (method === 'bad') throw '앱이 종료 중입니다';
        return '{"saved":true}';
      },
    });
    expect(await call('set_git_credentials', { url: 'u' })).toEqual({ saved: true });
    expect(calls[0]).toEqual(['set_git_credentials', '{"url":"u"}']);
    await expect(call('bad')).rejects.toThrow('앱이 종료 중입니다');
  });
});
