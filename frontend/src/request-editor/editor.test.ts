import { describe, expect, it } from 'vitest';
import { newRequest } from '../shell/defaults';
import { parseList } from './jsonList';
import { splitProtoList } from './protoList';
import { protocolPatch } from './RequestPanel';

describe('request editor rules', () => {
  it('GraphQL makes the request a POST with a GraphQL body in one patch, keeping the body text', () => {
    const request = newRequest({ body: { mode: 'json', text: '{}' } });
    expect(protocolPatch(request, 'graphql')).toEqual({ protocol: 'graphql', method: 'POST', body: { mode: 'graphql', text: '{}' } });
    expect(protocolPatch(request, 'sse')).toEqual({ protocol: 'sse' });
  });

  it('applies only a complete JSON list', () => {
    expect(parseList('[{"type":"status"')).toBeNull();
    expect(parseList('{"type":"status"}')).toBeNull();
    expect(parseList('[{"type":"status","expected":200}]')).toEqual([{ type: 'status', expected: 200 }]);
  });

  it('stores a typed proto list as trimmed names', () => {
    expect(splitProtoList(' a.proto ,  b/c.proto,, ')).toEqual(['a.proto', 'b/c.proto']);
  });
});
