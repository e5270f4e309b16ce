import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Params } from '../rpc/client';
import type { Snapshot } from '../rpc/types';
import type { ImportResult } from '../importers/types';
import { Controller, MSG_CLONE, MSG_GIT_CONFLICT, MSG_UNSAVED, type Dialogs, type GitFields } from './controller';
import { newWorkspace } from './defaults';

// A stand-in for the core that keeps a revision and refuses stale edits with
// the core's message, and records every call. (The real core is exercised by
// the browser tests; here the timing is what is under test.)
class FakeCore {
  calls: { method: string; params: Params }[] = [];
  snapshot: Snapshot;
  fail: Record<string, string> = {};
  hold: Partial<Record<string, Promise<void>>> = {};
  jobs: Record<string, unknown> = {};
  constructor() {
    const workspace = newWorkspace();
    workspace.requests[0].id = 'r1';
    this.snapshot = {
      workspace, revision: 0, generation: 0, dirty: true, directory: '', version: '1.2.2', git: null,
      jobs: [], history: [], canUndo: false, canRedo: false, recoveryError: '',
    };
  }
  count(method: string, type?: string): number {
    return this.calls.filter((c) => c.method === method && (!type || (c.params.command as { type: string }).type === type)).length;
  }
  bump(change: (s: Snapshot) => void = () => {}): void {
    const next = structuredClone(this.snapshot);
    change(next);
    next.revision++;
    next.generation++;
    this.snapshot = next;
  }
  call = async (method: string, params: Params = {}): Promise<unknown> => {
    this.calls.push({ method, params });
    if (this.hold[method]) await this.hold[method];
    if (this.fail[method]) throw new Error(this.fail[method]);
    switch (method) {
      case 'dispatch': {
        if (params.expectedRevision !== this.snapshot.revision) throw new Error('다른 편집이 먼저 반영됐습니다. 다시 읽으세요');
        const command = params.command as { type: string; args: { id: string; patch: object } };
        this.bump((s) => {
          if (command.type === 'update_request') {
            const i = s.workspace.requests.findIndex((r) => r.id === command.args.id);
            s.workspace.requests[i] = { ...s.workspace.requests[i], ...command.args.patch } as never;
          }
        });
        return structuredClone(this.snapshot);
      }
      case 'get_state':
        return structuredClone(this.snapshot);
      case 'state_revision':
        return { generation: this.snapshot.generation };
      case 'get_job':
        return this.jobs[params.id as string];
      case 'get_response':
        return { id: params.id, status: 200, requestId: 'r1' };
      case 'start_request':
        return { id: 'job1', status: 'running' };
      case 'git_sync':
      case 'git_init':
      case 'git_clone':
      case 'git_status':
      case 'git_resolve':
      case 'set_secret':
      case 'import_workspace':
        return structuredClone(this.snapshot);
      case 'import_environments':
        return { ...structuredClone(this.snapshot), importedEnvironmentIds: ['env-new'], environmentIdMap: {} };
      case 'start_collection':
        return { id: 'run1' };
      default:
        return {};
    }
  };
}

function dialogs(answer = true): Dialogs & { asked: string[] } {
  const asked: string[] = [];
  return {
    asked,
    confirm: (text) => (asked.push(text), answer),
    prompt: () => null,
    pickDirectory: async () => '',
    saveFile: async () => true,
  };
}

let core: FakeCore;
let ui: Controller;

beforeEach(() => {
  vi.useFakeTimers();
  core = new FakeCore();
  ui = new Controller(core.call, dialogs());
  ui.begin(structuredClone(core.snapshot));
});
afterEach(() => {
  ui.stop();
  vi.useRealTimers();
});

describe('working copy', () => {
  it('sends one update_request 350 ms after the last keystroke, with the whole copy and its revision', async () => {
    for (const url of ['h', 'ht', 'htt', 'http://a']) {
      ui.edit({ url });
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(core.count('dispatch')).toBe(0);
    expect(ui.getState().unflushed).toBe(true);
    await vi.advanceTimersByTimeAsync(150);
    expect(core.count('dispatch', 'update_request')).toBe(1);
    const params = core.calls.at(-1)!.params as any;
    expect(params.expectedRevision).toBe(0);
    expect(params.command.args.patch).toMatchObject({ id: 'r1', url: 'http://a', name: '새 요청', method: 'GET' });
    expect(ui.getState().unflushed).toBe(false);
    expect(ui.getState().snapshot!.revision).toBe(1);
  });

  it('chains sends: one in flight, each carrying the revision the previous one returned', async () => {
    let release!: () => void;
    core.hold.dispatch = new Promise((resolve) => (release = resolve));
    ui.edit({ name: 'a' });
    const first = ui.flush();
    const second = ui.dispatch('add_folder', { folder: { name: 'f' } });
    await vi.advanceTimersByTimeAsync(0);
    expect(core.count('dispatch')).toBe(1);
    delete core.hold.dispatch;
    release();
    await Promise.all([first, second]);
    expect(core.calls.map((c) => c.params.expectedRevision)).toEqual([0, 1]);
    expect(ui.getState().snapshot!.revision).toBe(2);
  });

  it('keeps a failed flush unflushed and sends it again next time', async () => {
    core.fail.dispatch = '저장 공간 오류';
    ui.edit({ url: 'x' });
    await vi.advanceTimersByTimeAsync(350);
    expect(ui.getState().unflushed).toBe(true);
    expect(ui.getState().toast?.text).toBe('저장 공간 오류');
    delete core.fail.dispatch;
    await ui.flush();
    expect(core.count('dispatch', 'update_request')).toBe(2);
    expect(ui.getState().unflushed).toBe(false);
  });

  it('offers to re-read after another window edited first, and re-reading takes the core copy', async () => {
    core.bump((s) => (s.workspace.requests[0].url = 'https://other.example'));
    ui.edit({ url: 'mine' });
    await vi.advanceTimersByTimeAsync(350);
    expect(ui.getState().toast).toEqual({ text: '다른 편집이 먼저 반영됐습니다. 다시 읽으세요', reread: true });
    await ui.reread();
    expect(ui.getState().working!.url).toBe('https://other.example');
    expect(ui.getState().unflushed).toBe(false);
    expect(ui.getState().toast).toBeNull();
  });

  it('flushes before selecting another request and clears the shown response', async () => {
    core.bump((s) => s.workspace.requests.push({ ...s.workspace.requests[0], id: 'r2', name: '둘' }));
    ui.begin(structuredClone(core.snapshot));
    ui.edit({ url: 'typed' });
    await ui.select('r2');
    expect(core.count('dispatch', 'update_request')).toBe(1);
    expect(ui.getState().working!.id).toBe('r2');
    expect(ui.getState().result).toBeNull();
  });
});

describe('polling', () => {
  it('re-reads the state when the generation moved, but not over unflushed edits', async () => {
    ui.startPolling();
    core.bump((s) => (s.workspace.requests[0].name = '바뀜'));
    ui.edit({ url: 'typing' });
    await vi.advanceTimersByTimeAsync(340);
    // The flush goes out first, then the poll finds nothing new to take over the edit.
    await vi.advanceTimersByTimeAsync(1800);
    expect(ui.getState().working!.url).toBe('typing');

    const other = new Controller(core.call, dialogs());
    other.begin({ ...structuredClone(core.snapshot), generation: -1, revision: -1 });
    await other.pollRevision();
    expect(other.getState().working!.name).toBe('바뀜');
  });

  it('polls a job until it ends, then shows its last result and its error', async () => {
    core.jobs.job1 = { id: 'job1', status: 'running', results: [], events: [], logs: [], error: '' };
    await ui.send();
    expect(ui.getState().job).toMatchObject({ completed: 0, total: 1 });
    await vi.advanceTimersByTimeAsync(200);
    expect(core.count('get_job')).toBe(1);
    core.jobs.job1 = { id: 'job1', status: 'failed', results: [{ id: 'res9' }], events: [], logs: [], error: '동시 실행은 최대 4개입니다' };
    await vi.advanceTimersByTimeAsync(200);
    expect(ui.getState().jobId).toBeNull();
    expect(ui.getState().result).toMatchObject({ id: 'res9', status: 200 });
    expect(ui.getState().toast?.text).toBe('동시 실행은 최대 4개입니다');
    await vi.advanceTimersByTimeAsync(1000);
    expect(core.count('get_job')).toBe(2);
  });
});

describe('automatic Git sharing', () => {
  it('skips a tick while the person is typing and syncs once they pause', async () => {
    ui.setAutoGit(true);
    ui.edit({ url: 'a' });
    await vi.advanceTimersByTimeAsync(400);
    await ui.gitTick();
    expect(core.count('git_sync')).toBe(0);
    await vi.advanceTimersByTimeAsync(3000);
    await ui.gitTick();
    expect(core.count('git_sync')).toBe(1);
  });

  it('stops itself on a conflict and on an error', async () => {
    ui.setAutoGit(true);
    core.snapshot.git = { conflicts: ['requests/a.yaml'] };
    await ui.gitTick();
    expect(ui.getState().autoGit).toBe(false);
    expect(ui.getState().toast?.text).toBe(MSG_GIT_CONFLICT);

    ui.setAutoGit(true);
    core.fail.git_sync = '원격 저장소에 연결하지 못했습니다';
    await ui.gitTick();
    expect(ui.getState().autoGit).toBe(false);
    expect(ui.getState().toast?.text).toBe('원격 저장소에 연결하지 못했습니다');
  });
});

describe('Git panel calls', () => {
  const fields: GitFields = { directory: '/ws', url: '/remote.git', authorName: '홍길동', authorEmail: 'hong@example.com' };
  let stored: Map<string, string>;
  beforeEach(() => {
    stored = new Map();
    vi.stubGlobal('localStorage', { getItem: (k: string) => stored.get(k) ?? null, setItem: (k: string, v: string) => stored.set(k, v) });
  });
  afterEach(() => vi.unstubAllGlobals());

  it('sends the fields with its own members, remembers the author and takes the returned state', async () => {
    core.bump((s) => (s.git = { repository: true, branch: 'main', conflicts: [] }));
    expect(await ui.git('git_resolve', fields, { path: 'requests/a.yaml', choice: 'ours' })).toBe(true);
    expect(core.calls.at(-1)).toEqual({ method: 'git_resolve', params: { ...fields, path: 'requests/a.yaml', choice: 'ours' } });
    expect(stored.get('api-author')).toBe('홍길동');
    expect(stored.get('api-email')).toBe('hong@example.com');
    expect(ui.getState().snapshot!.git!.branch).toBe('main');
    // Automatic sharing reads the same author.
    ui.setAutoGit(true);
    await ui.gitTick();
    expect(core.calls.at(-1)!.params).toMatchObject({ authorName: '홍길동', authorEmail: 'hong@example.com' });
  });

  it('reads the state again at once after a failed call, so the status shows beside the message', async () => {
    core.fail.git_sync = '원격 저장소에 연결하지 못했습니다';
    core.bump((s) => (s.git = { repository: true, branch: 'main', behind: 2, conflicts: [] }));
    expect(await ui.git('git_sync', fields)).toBe(false);
    expect(core.calls.slice(-2).map((c) => c.method)).toEqual(['git_sync', 'get_state']);
    expect(ui.getState().snapshot!.git!.behind).toBe(2);
    expect(ui.getState().toast?.text).toBe('원격 저장소에 연결하지 못했습니다');
  });

  it('flushes pending edits before the call', async () => {
    ui.edit({ url: 'typed' });
    await ui.git('git_status', fields);
    expect(core.calls.map((c) => c.method)).toEqual(['dispatch', 'git_status']);
  });

  it('sends a clone whatever the answer to the question, with discardChanges the answer', async () => {
    for (const answer of [true, false]) {
      const asking = dialogs(answer);
      const other = new Controller(core.call, asking);
      other.begin(structuredClone(core.snapshot));
      await other.gitClone(fields);
      expect(asking.asked).toEqual([MSG_CLONE]);
      expect(core.calls.at(-1)).toMatchObject({ method: 'git_clone', params: { discardChanges: answer } });
    }
  });
});

describe('import', () => {
  function result(change: (r: ImportResult) => void): ImportResult {
    const workspace = newWorkspace('가져온 환경');
    workspace.requests = [];
    const r: ImportResult = {
      workspace,
      report: { format: 'postman-environment', sourceName: 'env.json', converted: 0, issues: [] },
      secrets: [],
      source: { format: 'postman-environment', name: 'env.json', text: '{}' },
    };
    change(r);
    return r;
  }

  it('adds environments alone to the open workspace and selects the first imported one', async () => {
    const r = result((r) => {
      r.workspace.environments = [{ id: 'e1', name: '운영', values: [{ key: 'token', value: '{{IMPORTED_1_TOKEN}}' }] }];
      r.secrets = [{ key: 'IMPORTED_1_TOKEN', value: 'v', scope: 'e1' }];
    });
    ui.openModal('import');
    expect(await ui.importResult(r)).toBe(true);
    expect(core.calls.at(-1)).toEqual({
      method: 'import_environments',
      params: { environments: r.workspace.environments, secrets: r.secrets, source: r.source },
    });
    expect(ui.getState().environmentId).toBe('env-new');
    expect(ui.getState().modal).toBeNull();
    expect(ui.getState().toast?.text).toBe('가져왔어요. 변환 안내와 미지원 항목은 원본을 함께 확인하세요.');
  });

  it('replaces the workspace when there is more than environments, so globals are not dropped', async () => {
    const r = result((r) => {
      r.workspace.environments = [{ id: 'e1', name: '운영', values: [] }];
      r.workspace.globals = [{ key: 'base', value: 'http://127.0.0.1' }];
    });
    await ui.importResult(r);
    expect(core.calls.at(-1)).toMatchObject({ method: 'import_workspace', params: { discardChanges: true } });
    expect(core.calls.at(-1)!.params.workspace).toEqual(r.workspace);
  });

  it('asks before replacing unsaved work and stops on refusal; selects the first imported request', async () => {
    const r = result((r) => (r.workspace = newWorkspace('새 컬렉션')));
    const asking = dialogs(false);
    const other = new Controller(core.call, asking);
    other.begin(structuredClone(core.snapshot));
    expect(await other.importResult(r)).toBe(false);
    expect(asking.asked).toEqual([MSG_UNSAVED]);
    expect(core.count('import_workspace')).toBe(0);

    core.bump((s) => (s.workspace = r.workspace));
    await ui.importResult(r);
    expect(ui.getState().selectedId).toBe(r.workspace.requests[0].id);
  });
});

describe('collection runs', () => {
  it('polls its own job apart from the editor, counts requests times iterations and re-reads the state at the end', async () => {
    core.jobs.run1 = { id: 'run1', status: 'running', completed: 1, total: 3, results: [], events: [], logs: [], error: '' };
    await ui.runCollection({ environmentId: '', iterations: 3, stopOnFailure: true });
    expect(core.calls.at(-1)).toEqual({ method: 'start_collection', params: { environmentId: '', iterations: 3, stopOnFailure: true } });
    expect(ui.getState().run).toMatchObject({ status: 'running', completed: 0, total: 3 });
    expect(ui.getState().jobId).toBeNull();
    // A second start while one runs is not sent.
    expect(await ui.runCollection({ environmentId: '', iterations: 1, stopOnFailure: true })).toBe(false);
    await vi.advanceTimersByTimeAsync(200);
    expect(ui.getState().run).toMatchObject({ completed: 1 });
    await ui.cancelRun();
    expect(core.calls.at(-1)).toEqual({ method: 'cancel_job', params: { id: 'run1' } });
    core.jobs.run1 = { id: 'run1', status: 'cancelled', completed: 2, total: 3, results: [], events: [], logs: [], error: '실행을 취소했습니다' };
    await vi.advanceTimersByTimeAsync(200);
    expect(ui.getState().runId).toBeNull();
    expect(ui.getState().run).toMatchObject({ status: 'cancelled', error: '실행을 취소했습니다' });
    expect(core.calls.at(-1)!.method).toBe('get_state');
    const polls = core.count('get_job');
    await vi.advanceTimersByTimeAsync(1000);
    expect(core.count('get_job')).toBe(polls);
  });
});

describe('panel edits', () => {
  it('stores a secret under the selected environment or the whole workspace, never without a name', async () => {
    await ui.setSecret('env1', 'TOKEN', 's3cret');
    await ui.setSecret('', 'TOKEN', 'other');
    expect(await ui.setSecret('', '  ', 'x')).toBe(false);
    expect(core.calls.filter((c) => c.method === 'set_secret').map((c) => c.params)).toEqual([
      { scope: 'env1', key: 'TOKEN', value: 's3cret' },
      { scope: '', key: 'TOKEN', value: 'other' },
    ]);
  });

  it('sends values to the environment or to the globals', async () => {
    await ui.setValues('e1', [{ key: 'a', value: '1' }]);
    await ui.setValues('', [{ key: 'b', value: '2' }]);
    expect(core.calls.map((c) => (c.params as any).command)).toEqual([
      { type: 'update_environment', args: { id: 'e1', patch: { values: [{ key: 'a', value: '1' }] } } },
      { type: 'update_workspace', args: { globals: [{ key: 'b', value: '2' }] } },
    ]);
  });

  it('saves the collection and each environment beside it, and stops when a save is cancelled', async () => {
    core.bump((s) => (s.workspace.environments = [{ id: 'e1', name: '개발', values: [{ key: 'host', value: 'dev' }] }, { id: 'e2', name: '운영', values: [] }]));
    ui.begin(structuredClone(core.snapshot));
    const saved: string[] = [];
    const saving = { ...dialogs(), saveFile: async (name: string, content: string) => (saved.push(name), JSON.parse(content) && true) };
    const exporter = new Controller(core.call, saving);
    exporter.begin(structuredClone(core.snapshot));
    const report = await exporter.exportPostman();
    expect(saved).toEqual(['postman-collection.json', '개발.postman_environment.json', '운영.postman_environment.json']);
    expect(report).toMatchObject({ format: 'postman', converted: 1 });

    saved.length = 0;
    const cancelling = new Controller(core.call, { ...dialogs(), saveFile: async (name: string) => (saved.push(name), false) });
    cancelling.begin(structuredClone(core.snapshot));
    await cancelling.exportPostman();
    expect(saved).toEqual(['postman-collection.json']);
  });
});
