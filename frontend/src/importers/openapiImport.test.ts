// The OpenAPI converter through the whole import: recognition, secret
// separation and the client-side workspace check.
import { describe, expect, it } from 'vitest';
import { convertImport } from './convert';
import petstore30 from './fixtures/openapi-petstore-3.0.json?raw';
import petstore31 from './fixtures/openapi-petstore-3.1.yaml?raw';
import swagger20 from './fixtures/swagger-petstore-2.0.json?raw';

const PLANTED = ['sk_live_planted_header_value', 'planted-body-password'];

describe('OpenAPI documents through convertImport', () => {
  it.each([
    ['openapi-petstore-3.0.json', petstore30, 7],
    ['openapi-petstore-3.1.yaml', petstore31, 2],
    ['swagger-petstore-2.0.json', swagger20, 4],
  ])('%s imports as openapi with its issues and its source', (name, text, requests) => {
    const result = convertImport(text, { name });
    expect(result.report.format).toBe('openapi');
    expect(result.report.converted).toBe(requests);
    expect(result.workspace.requests).toHaveLength(requests);
    expect(result.report.issues.length).toBeGreaterThan(0);
    expect(result.source).toEqual({ format: 'openapi', name, text });
    // The auth variables stay declared, empty and secret; nothing to store.
    for (const global of result.workspace.globals.filter((g) => g.key.startsWith('AUTH_'))) {
      expect(global).toMatchObject({ value: '', secret: true });
    }
  });

  it('separates API keys and passwords planted in examples', () => {
    const result = convertImport(petstore31, { name: 'petstore.yaml' });
    const shared = JSON.stringify(result.workspace);
    for (const value of PLANTED) expect(shared).not.toContain(value);
    expect(result.secrets.map((s) => s.value).sort()).toEqual([...PLANTED].sort());

    const show = result.workspace.requests.find((r) => r.name === 'showPetById')!;
    const header = show.headers!.find((h) => h.key === 'X-Api-Key')!;
    const headerSecret = result.secrets.find((s) => s.value === PLANTED[0])!;
    expect(header.value).toBe(`{{${headerSecret.key}}}`);

    const add = result.workspace.requests.find((r) => r.name === 'Add a pet')!;
    const bodySecret = result.secrets.find((s) => s.value === PLANTED[1])!;
    expect(JSON.parse(add.body!.text!)).toEqual({ name: 'Rex', owner: { login: 'rex-owner', password: `{{${bodySecret.key}}}` } });
  });

  it('moves a cookie parameter example out of the shared request', () => {
    const result = convertImport(petstore30, { name: 'petstore.json' });
    const list = result.workspace.requests.find((r) => r.name === 'List all pets')!;
    const cookieVariable = list.variables!.find((v) => v.key === 'session_id')!;
    expect(cookieVariable.value).toMatch(/^\{\{IMPORTED_\d+_SESSION_ID\}\}$/);
    expect(result.secrets).toContainEqual({ key: cookieVariable.value.slice(2, -2), value: 'abc' });
  });
});
