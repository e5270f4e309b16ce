import { describe, expect, it } from 'vitest';
import { newWorkspace } from '../shell/defaults';
import { checkWorkspace } from './checkWorkspace';

// A valid document built like the core's own, with one folder and environment.
function base(): any {
  const ws: any = newWorkspace('테스트');
  ws.folders = [{ id: 'f1', name: '폴더', parentId: null }];
  ws.environments = [{ id: 'e1', name: '로컬', values: [{ key: 'HOST', value: 'x', enabled: true }] }];
  ws.requests[0].id = 'r1';
  ws.requests[0].folderId = 'f1';
  return ws;
}

function messageOf(mutate: (ws: any) => void): string {
  const ws = base();
  mutate(ws);
  try {
    checkWorkspace(ws);
    return '';
  } catch (error) {
    return (error as Error).message;
  }
}

describe('checkWorkspace', () => {
  it('accepts a fresh workspace and what the core accepts beyond the stricter first draft', () => {
    expect(messageOf(() => {})).toBe('');
    // Spellings, optional settings, a zero timeout and long names the core takes.
    expect(messageOf((ws) => (ws.requests[0].auth = { type: 'api-key', key: 'k', in: 'query' }))).toBe('');
    expect(messageOf((ws) => (ws.requests[0].auth = { type: 'apikey' }))).toBe('');
    expect(messageOf((ws) => (ws.requests[0].settings = {}))).toBe('');
    expect(messageOf((ws) => (ws.requests[0].settings = { timeout: 0 }))).toBe('');
    expect(messageOf((ws) => (ws.requests[0].name = '가'.repeat(250)))).toBe(''); // 750 bytes
    expect(messageOf((ws) => (ws.requests[0].tests = [{ type: 'status', name: 'n'.repeat(500) }]))).toBe('');
  });

  it('refuses a document that is not an object', () => {
    expect(() => checkWorkspace([])).toThrow('작업공간 형식을 확인하세요.');
  });

  it.each<[string, (ws: any) => void, string]>([
    ['schema 2', (ws) => (ws.schema = 2), '지원하지 않는 작업공간입니다.'],
    ['bad id', (ws) => (ws.id = 'a b'), '지원하지 않는 작업공간입니다.'],
    ['blank name', (ws) => (ws.name = '  '), '이름을 입력하세요.'],
    ['name over 800 bytes', (ws) => (ws.name = '가'.repeat(300)), '작업공간 이름 값을 확인하세요.'],
    ['secret global', (ws) => (ws.globals = [{ key: 'T', value: 'v', secret: true }]), '비밀값은 공유 파일 대신 개인 비밀값 저장소에 넣으세요.'],
    ['enabled as text', (ws) => (ws.globals = [{ key: 'T', value: 'v', enabled: 'yes' }]), '전역 변수 사용 여부를 확인하세요.'],
    ['requests not a list', (ws) => (ws.requests = {}), 'requests 목록이 너무 큽니다.'],
    ['duplicate id', (ws) => (ws.environments[0].id = 'f1'), '항목 ID가 중복되거나 올바르지 않습니다.'],
    ['id equal to the workspace id', (ws) => (ws.folders[0].id = ws.id) && (ws.requests[0].folderId = ws.id), '항목 ID가 중복되거나 올바르지 않습니다.'],
    ['folder loop', (ws) => (ws.folders = [{ id: 'a', name: 'a', parentId: 'b' }, { id: 'b', name: 'b', parentId: 'a' }]) && (ws.requests[0].folderId = null), '폴더 계층을 확인하세요.'],
    ['missing parent', (ws) => (ws.folders[0].parentId = 'nope'), '폴더 계층을 확인하세요.'],
    ['secret environment value', (ws) => (ws.environments[0].values = [{ key: 'T', value: 'v', secret: true }]), '비밀값은 공유 파일 대신 개인 비밀값 저장소에 넣으세요.'],
    ['method', (ws) => (ws.requests[0].method = 'get'), 'HTTP 메서드를 확인하세요.'],
    ['missing folder', (ws) => (ws.requests[0].folderId = 'gone'), '요청 폴더가 없습니다.'],
    ['header list', (ws) => (ws.requests[0].headers = 'x'), '요청 headers 목록을 확인하세요.'],
    ['body mode', (ws) => (ws.requests[0].body.mode = 'xml'), '본문 형식을 확인하세요.'],
    ['auth type', (ws) => (ws.requests[0].auth = { type: 'oauth2' }), '지원하지 않는 인증 형식입니다.'],
    ['api key place', (ws) => (ws.requests[0].auth = { type: 'apiKey', in: 'cookie' }), 'API 키 위치를 확인하세요.'],
    ['timeout past the limit', (ws) => (ws.requests[0].settings.timeout = 300001), '요청 제한 시간을 확인하세요.'],
    ['fractional timeout', (ws) => (ws.requests[0].settings.timeout = 1.5), '요청 제한 시간을 확인하세요.'],
    ['check type', (ws) => (ws.requests[0].tests = [{ type: 'regex' }]), '검사 종류를 확인하세요.'],
    ['too many checks', (ws) => (ws.requests[0].tests = Array(201).fill({ type: 'status' })), '검사/추출 목록을 확인하세요.'],
    ['extraction variable', (ws) => (ws.requests[0].extract = [{ path: '$.id', variable: '1x' }]), '추출 변수 이름을 확인하세요.'],
    ['document over 32 MB', (ws) => (ws.requests[0].body.text = 'x'.repeat(1_000_000)) && (ws.requests = Array.from({ length: 34 }, (_, i) => ({ ...ws.requests[0], id: `r${i}` }))), '작업공간은 최대 32MB입니다.'],
  ])('refuses %s', (_name, mutate, message) => {
    expect(messageOf(mutate)).toBe(message);
  });
});
