import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import type { RequestDoc } from '../rpc/types';
import { curlCommand, isPrivateName, REDACTED, TOO_DEEP } from './curl';

function request(fields: Partial<RequestDoc>): RequestDoc {
  return { id: 'r1', name: '요청', method: 'GET', url: 'https://api.example.com/v1', settings: { timeout: 30000, followRedirects: true }, ...fields };
}

// The words a POSIX shell makes of the command, with curl swapped for printf.
function shellWords(command: string): string[] {
  expect(command.startsWith('curl ')).toBe(true);
  const printed = execFileSync('/bin/sh', ['-c', `printf '%s\\0' ${command.slice(5)}`], { encoding: 'utf8' });
  return printed.split('\0').slice(0, -1);
}

describe('curlCommand', () => {
  it('writes method, address with query, headers, auth, body and settings as the shell will pass them', () => {
    const command = curlCommand(
      request({
        method: 'POST',
        url: '{{BASE_URL}}/books?lang=ko',
        query: [
          { key: 'q', value: "it's {{TERM}}", enabled: true },
          { key: 'off', value: 'x', enabled: false },
        ],
        headers: [{ key: 'X-Trace', value: 'a b', enabled: true }],
        auth: { type: 'bearer', token: '{{TOKEN}}' },
        body: { mode: 'json', text: '{"id":12345678901234567890,"price":1.0}' },
        settings: { timeout: 2500, followRedirects: false },
      }),
    );
    expect(shellWords(command)).toEqual([
      '-X', 'POST', "{{BASE_URL}}/books?lang=ko&q=it's%20{{TERM}}",
      '-H', 'X-Trace: a b',
      '-H', 'Authorization: Bearer {{TOKEN}}',
      '-H', 'Content-Type: application/json',
      // A body with nothing private keeps its literals as typed.
      '--data-raw', '{"id":12345678901234567890,"price":1.0}',
      '--max-time', '2.5',
    ]);
  });

  it('uses --head for HEAD, no -X for a plain GET, and follows redirects by default', () => {
    expect(shellWords(curlCommand(request({ method: 'HEAD' })))).toEqual(['--head', 'https://api.example.com/v1', '-L', '--max-time', '30']);
    expect(shellWords(curlCommand(request({})))).toEqual(['https://api.example.com/v1', '-L', '--max-time', '30']);
  });

  it('sends form fields url-encoded and GraphQL as a JSON body', () => {
    const form = shellWords(curlCommand(request({ method: 'POST', body: { mode: 'urlencoded', fields: [{ key: 'a', value: '1 & 2', enabled: true }] } })));
    expect(form).toContain('--data-urlencode');
    expect(form).toContain('a=1 & 2');
    const graphql = shellWords(curlCommand(request({ method: 'POST', body: { mode: 'graphql', query: '{ me { id } }', variables: '{"n":1}' } })));
    expect(graphql).toContain('{"query":"{ me { id } }","variables":{"n":1}}');
  });

  // Literal credentials never reach the clipboard; references to them do.
  it.each<[string, Partial<RequestDoc>, string, string]>([
    ['a private header', { headers: [{ key: 'Authorization', value: 'Bearer abc', enabled: true }] }, `Authorization: ${REDACTED}`, 'abc'],
    ['a private header as a reference', { headers: [{ key: 'X-API-Key', value: '{{KEY}}', enabled: true }] }, 'X-API-Key: {{KEY}}', '\0'],
    ['a cookie header', { headers: [{ key: 'Cookie', value: 'sid=42', enabled: true }] }, `Cookie: ${REDACTED}`, 'sid=42'],
    ['a private query pair', { query: [{ key: 'access_token', value: 's3cr3t', enabled: true }] }, 'access_token=%5BREDACTED%5D', 's3cr3t'],
    ['a private query in the URL', { url: 'https://h/x?api_key=s3cr3t&page=2' }, `https://h/x?api_key=${REDACTED}&page=2`, 's3cr3t'],
    ['a URL password', { url: 'https://me:pw123@h/x' }, `https://me:${REDACTED}@h/x`, 'pw123'],
    ['basic auth', { auth: { type: 'basic', username: 'me', password: 'pw123' } }, `${REDACTED}:${REDACTED}`, 'pw123'],
    ['an API key in the query', { auth: { type: 'apiKey', key: 'key', value: 'k-1', in: 'query' } }, 'key=%5BREDACTED%5D', 'k-1'],
    ['a form password', { method: 'POST', body: { mode: 'urlencoded', fields: [{ key: 'password', value: 'pw123', enabled: true }] } }, `password=${REDACTED}`, 'pw123'],
    ['a JSON body member', { method: 'POST', body: { mode: 'json', text: '{"user":{"password":"pw123","name":"kim"}}' } }, `"password": "${REDACTED}"`, 'pw123'],
    ['a JSON body nested too deeply', { method: 'POST', body: { mode: 'json', text: '['.repeat(60) + '"pw123"' + ']'.repeat(60) } }, TOO_DEEP, 'pw123'],
  ])('hides %s', (_name, fields, shown, secret) => {
    const command = curlCommand(request(fields));
    expect(shellWords(command).join('\n')).toContain(shown);
    expect(command).not.toContain(secret);
  });

  it('recognises private names as whole words', () => {
    expect(['Authorization', 'x-session-token', 'api key', 'API.KEY', 'clientSecret', 'db_passwd'].every(isPrivateName)).toBe(true);
    expect(['tokenizer', 'apikeys', 'capital', 'page', 'Content-Type'].some(isPrivateName)).toBe(false);
  });
});
