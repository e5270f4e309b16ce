// The page's one piece of owned state: the snapshot from the core, the
// working copy of the selected request and what the screen shows. Every
// change goes to the core as an RPC call; the snapshot it returns replaces
// ours. React reads it through `useSyncExternalStore`.
import type { RpcCall } from '../rpc/client';
import { errorText } from '../rpc/client';
import { uuid } from './defaults';
import type { JobView, Pair, RequestDoc, RunResult, Snapshot } from '../rpc/types';
import type { ImportResult } from '../importers/types';
import type { ImportReport } from '../importers/types';
import { forDisplay } from '../rpc/results';

export type ModalName = 'git' | 'variables' | 'import' | 'tools' | 'runner' | 'help' | 'workspace';
export type SideTab = 'collection' | 'history';

export interface Toast {
  text: string;
  // The message says another edit came first: offer to re-read.
  reread: boolean;
}

export interface UiState {
  snapshot: Snapshot | null;
  selectedId: string | null;
  working: RequestDoc | null;
  unflushed: boolean;
  lastEdit: number;
  jobId: string | null;
  job: JobView | null;
  result: RunResult | null;
  environmentId: string;
  modal: ModalName | null;
  sideTab: SideTab;
  search: string;
  toast: Toast | null;
  busy: boolean;
  quitId: string | null;
  autoGit: boolean;
  // The runner panel's collection job, polled apart from the editor's job.
  runId: string | null;
  run: JobView | null;
}

// What the controller asks of the person and the host; tests supply their own.
export interface Dialogs {
  confirm(text: string): boolean;
  prompt(text: string, initial?: string): string | null;
  pickDirectory(): Promise<string>;
  // Saves a file the person downloads or places (desktop: a save dialog);
  // false when the person cancelled.
  saveFile(name: string, content: string): Promise<boolean>;
}

// The Git panel's fields, sent with every Git call.
export interface GitFields {
  directory: string;
  url: string;
  authorName: string;
  authorEmail: string;
}

export interface CollectionRun {
  environmentId: string;
  iterations: number;
  stopOnFailure: boolean;
}

export const FLUSH_DELAY_MS = 350;
export const REVISION_POLL_MS = 1800;
export const JOB_POLL_MS = 200;
export const GIT_TICK_MS = 30000;
export const GIT_QUIET_MS = 3000;

export const MSG_UNSAVED = '저장하지 않은 작업이 있어요. 현재 작업을 닫고 계속할까요?';
export const MSG_DELETE = '이 요청을 삭제할까요? 실행 취소로 복원할 수 있어요.';
export const MSG_REREAD = '입력 중인 내용을 새로 읽은 버전으로 바꿀까요? 필요하면 먼저 텍스트를 복사하세요.';
export const MSG_SAVED = '요청별 YAML 파일로 저장했어요.';
export const MSG_GIT_ARRIVED = '공유된 변경이 도착했어요. 현재 입력을 복사한 뒤 새로 읽어주세요.';
export const MSG_GIT_CONFLICT = 'Git 충돌이 생겨 자동 공유를 멈췄어요. Git 패널에서 내용을 선택해 주세요.';
export const MSG_CLONE = '현재 작업을 대신 열게 됩니다. 저장하지 않은 작업을 닫아도 될까요?';
export const MSG_IMPORTED = '가져왔어요. 변환 안내와 미지원 항목은 원본을 함께 확인하세요.';
export const MSG_SECRET_SAVED = '이 PC의 운영체제 비밀값 저장소에 보관했어요.';
export const MSG_DOCS_SAVED = '웹 문서를 저장했어요. 생성한 index.html 또는 웹 서버로 열어보세요.';
export const AUTHOR_KEY = 'api-author';
export const EMAIL_KEY = 'api-email';

const REREAD_PATTERN = /다른 편집|새로 읽어/;

function copy<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

export function localValue(key: string): string {
  try {
    return localStorage.getItem(key) ?? '';
  } catch {
    return '';
  }
}

function storeLocal(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Storage may be off (private windows); the fields still go out with the call.
  }
}

export class Controller {
  private state: UiState = {
    snapshot: null,
    selectedId: null,
    working: null,
    unflushed: false,
    lastEdit: 0,
    jobId: null,
    job: null,
    result: null,
    environmentId: '',
    modal: null,
    sideTab: 'collection',
    search: '',
    toast: null,
    busy: false,
    quitId: null,
    autoGit: false,
    runId: null,
    run: null,
  };
  private listeners = new Set<() => void>();
  private chain: Promise<unknown> = Promise.resolve();
  private flushTimer: ReturnType<typeof setTimeout> | null = null;
  private revisionTimer: ReturnType<typeof setInterval> | null = null;
  private jobTimer: ReturnType<typeof setInterval> | null = null;
  private gitTimer: ReturnType<typeof setInterval> | null = null;
  private runTimer: ReturnType<typeof setInterval> | null = null;
  private runPolling = false;
  private jobPolling = false;
  private gitSyncing = false;
  private editsSinceSync = false;

  constructor(
    private readonly rpc: RpcCall,
    private readonly dialogs: Dialogs,
  ) {}

  // A call outside the send chain (copying, picking files, imports).
  call(method: string, params?: Record<string, unknown>): Promise<unknown> {
    return this.rpc(method, params);
  }

  // ---- store plumbing ----
  getState = (): UiState => this.state;
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  private set(patch: Partial<UiState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener();
  }

  // ---- start-up and teardown ----
  // Installs the first snapshot and selects its first request.
  begin(snapshot: Snapshot): void {
    this.set({ snapshot });
    this.selectFrom(snapshot, snapshot.workspace.requests[0]?.id ?? null);
  }

  startPolling(): void {
    this.revisionTimer ??= setInterval(() => void this.pollRevision(), REVISION_POLL_MS);
  }

  stop(): void {
    for (const timer of [this.revisionTimer, this.jobTimer, this.gitTimer, this.runTimer]) if (timer) clearInterval(timer);
    if (this.flushTimer) clearTimeout(this.flushTimer);
    this.revisionTimer = this.jobTimer = this.gitTimer = this.runTimer = this.flushTimer = null;
  }

  // ---- the send chain ----
  // Runs `work` after every earlier queued send, one in flight at a time.
  private enqueue<T>(work: () => Promise<T>): Promise<T> {
    const next = this.chain.then(work, work);
    this.chain = next.catch(() => undefined);
    return next;
  }

  // One edit command, carrying the revision of the snapshot current when it
  // leaves; the returned snapshot replaces ours.
  dispatch(type: string, args?: unknown): Promise<Snapshot> {
    return this.enqueue(async () => {
      const command = args === undefined ? { type } : { type, args };
      const snapshot = (await this.rpc('dispatch', {
        command,
        expectedRevision: this.state.snapshot?.revision ?? 0,
      })) as Snapshot;
      this.set({ snapshot });
      return snapshot;
    });
  }

  // ---- the working copy ----
  edit(patch: Partial<RequestDoc>): void {
    const working = this.state.working;
    if (!working) return;
    this.editsSinceSync = true;
    this.set({ working: { ...working, ...patch }, unflushed: true, lastEdit: Date.now() });
    if (this.flushTimer) clearTimeout(this.flushTimer);
    this.flushTimer = setTimeout(() => {
      this.flushTimer = null;
      this.flush().catch((error) => this.showError(error));
    }, FLUSH_DELAY_MS);
  }

  // Sends the working copy when it has unflushed edits, after every earlier
  // send. A failure marks it unflushed again and rejects.
  flush(): Promise<void> {
    if (this.flushTimer) {
      clearTimeout(this.flushTimer);
      this.flushTimer = null;
    }
    return this.enqueue(async () => {
      const working = this.state.working;
      if (!this.state.unflushed || !working) return;
      this.set({ unflushed: false });
      try {
        const snapshot = (await this.rpc('dispatch', {
          command: { type: 'update_request', args: { id: working.id, patch: working } },
          expectedRevision: this.state.snapshot?.revision ?? 0,
        })) as Snapshot;
        this.set({ snapshot });
      } catch (error) {
        this.set({ unflushed: true });
        throw error;
      }
    });
  }

  private requestOf(snapshot: Snapshot | null, id: string | null): RequestDoc | null {
    if (!snapshot || !id) return null;
    const found = snapshot.workspace.requests.find((r) => r.id === id);
    return found ? copy(found) : null;
  }

  private selectFrom(snapshot: Snapshot | null, id: string | null): void {
    const working = this.requestOf(snapshot, id);
    this.set({ selectedId: working ? working.id : null, working, unflushed: false, result: null, job: null, jobId: null });
  }

  async select(id: string): Promise<void> {
    await this.action(async () => {
      await this.flush();
      this.selectFrom(this.state.snapshot, id);
    });
  }

  // ---- actions ----
  private showError(error: unknown): void {
    const text = errorText(error);
    this.set({ toast: { text, reread: REREAD_PATTERN.test(text) } });
  }

  showToast(text: string): void {
    this.set({ toast: { text, reread: REREAD_PATTERN.test(text) } });
  }

  closeToast(): void {
    this.set({ toast: null });
  }

  // Runs one user action with the busy flag set; its error becomes the toast.
  async action(work: () => Promise<void>): Promise<void> {
    await this.attempt(work);
  }

  // As `action`, telling whether the work ran to its end: false after an
  // error, or when the work itself answered false (the person declined).
  async attempt(work: () => Promise<boolean | void>): Promise<boolean> {
    this.set({ busy: true });
    try {
      return (await work()) !== false;
    } catch (error) {
      this.showError(error);
      return false;
    } finally {
      this.set({ busy: false });
    }
  }

  private confirmLeaving(): boolean {
    return !this.state.snapshot?.dirty || this.dialogs.confirm(MSG_UNSAVED);
  }

  save(): Promise<void> {
    return this.action(async () => {
      await this.flush();
      let directory = this.state.snapshot?.directory ?? '';
      if (!directory) directory = await this.dialogs.pickDirectory();
      if (!directory) return;
      const snapshot = (await this.rpc('save_workspace', { directory })) as Snapshot;
      this.set({ snapshot });
      this.showToast(MSG_SAVED);
    });
  }

  openWorkspace(): Promise<void> {
    return this.action(async () => {
      await this.flush();
      if (!this.confirmLeaving()) return;
      const directory = await this.dialogs.pickDirectory();
      if (!directory) return;
      const snapshot = (await this.rpc('open_workspace', { directory, discardChanges: true })) as Snapshot;
      this.set({ snapshot });
      this.selectFrom(snapshot, snapshot.workspace.requests[0]?.id ?? null);
    });
  }

  newWorkspace(): Promise<void> {
    return this.action(async () => {
      await this.flush();
      if (!this.confirmLeaving()) return;
      const snapshot = (await this.rpc('new_workspace', { name: '새 API 작업공간', discardChanges: true })) as Snapshot;
      this.set({ snapshot });
      this.selectFrom(snapshot, snapshot.workspace.requests[0]?.id ?? null);
    });
  }

  addRequest(folderId: string | null = null): Promise<void> {
    return this.action(async () => {
      await this.flush();
      const count = this.state.snapshot?.workspace.requests.length ?? 0;
      const request = { id: uuid(), name: '새 요청', folderId, order: count };
      const snapshot = await this.dispatch('add_request', { request });
      this.selectFrom(snapshot, snapshot.workspace.requests.at(-1)?.id ?? null);
    });
  }

  addFolder(): Promise<void> {
    return this.action(async () => {
      const name = this.dialogs.prompt('폴더 이름', '새 폴더');
      if (name === null) return;
      await this.flush();
      await this.dispatch('add_folder', { folder: { name } });
    });
  }

  duplicate(): Promise<void> {
    return this.action(async () => {
      const id = this.state.selectedId;
      if (!id) return;
      await this.flush();
      const snapshot = await this.dispatch('duplicate_request', { id });
      this.selectFrom(snapshot, snapshot.workspace.requests.at(-1)?.id ?? null);
    });
  }

  remove(): Promise<void> {
    return this.action(async () => {
      const id = this.state.selectedId;
      if (!id || !this.dialogs.confirm(MSG_DELETE)) return;
      await this.flush();
      const snapshot = await this.dispatch('remove_request', { id });
      this.selectFrom(snapshot, snapshot.workspace.requests[0]?.id ?? null);
    });
  }

  undoRedo(type: 'undo' | 'redo'): Promise<void> {
    return this.action(async () => {
      await this.flush();
      const snapshot = await this.dispatch(type);
      this.refreshWorking(snapshot);
    });
  }

  // Takes the selected request from `snapshot` as the working copy again,
  // keeping the shown response.
  private refreshWorking(snapshot: Snapshot): void {
    const working = this.requestOf(snapshot, this.state.selectedId);
    this.set({ working, selectedId: working ? working.id : null, unflushed: false });
  }

  setEnvironment(environmentId: string): void {
    this.set({ environmentId });
  }

  setScriptsEnabled(scriptsEnabled: boolean): Promise<void> {
    return this.action(async () => {
      await this.flush();
      await this.dispatch('update_workspace', { scriptsEnabled });
    });
  }

  send(): Promise<void> {
    return this.action(async () => {
      const requestId = this.state.selectedId;
      if (!requestId) return;
      await this.flush();
      const started = (await this.rpc('start_request', {
        requestId,
        environmentId: this.state.environmentId,
      })) as { id: string };
      this.set({
        jobId: started.id,
        job: { id: started.id, kind: 'request', status: 'running', completed: 0, total: 1, results: [], events: [], logs: [], error: '' },
        result: null,
      });
      this.watchJob();
    });
  }

  cancel(): Promise<void> {
    return this.action(async () => {
      const id = this.state.jobId;
      if (id) await this.rpc('cancel_job', { id });
    });
  }

  async sendSocket(message: string): Promise<boolean> {
    const id = this.state.job?.id;
    if (!id) return false;
    try {
      await this.rpc('send_socket', { id, message });
      return true;
    } catch (error) {
      this.showError(error);
      return false;
    }
  }

  // Drops the working copy after the person agrees, and reads the state anew.
  reread(): Promise<void> {
    return this.action(async () => {
      if (!this.dialogs.confirm(MSG_REREAD)) return;
      if (this.flushTimer) clearTimeout(this.flushTimer);
      this.flushTimer = null;
      this.set({ unflushed: false, toast: null });
      const snapshot = (await this.rpc('get_state')) as Snapshot;
      this.set({ snapshot });
      this.refreshWorking(snapshot);
    });
  }

  loadHistory(id: string): Promise<void> {
    return this.action(async () => {
      const result = forDisplay((await this.rpc('get_response', { id, textOnly: true })) as RunResult);
      this.set({ result });
    });
  }

  // ---- panels ----
  // A folder from the host's picker; empty when cancelled or on an error (shown).
  async chooseDirectory(): Promise<string> {
    try {
      return await this.dialogs.pickDirectory();
    } catch (error) {
      this.showError(error);
      return '';
    }
  }

  // Takes a snapshot a panel's call returned; the working copy follows it
  // unless the person typed meanwhile.
  install(snapshot: Snapshot): void {
    this.set({ snapshot });
    if (!this.state.unflushed) this.refreshWorking(snapshot);
  }

  async readState(): Promise<Snapshot> {
    const snapshot = (await this.rpc('get_state')) as Snapshot;
    this.install(snapshot);
    return snapshot;
  }

  // One Git call with the panel's fields (the author is remembered for the
  // next time and for automatic sharing). A failed call answers with its
  // message only, so the state is read again at once: the panel shows the
  // repository's state beside the message.
  git(method: string, fields: GitFields, extra: Record<string, unknown> = {}): Promise<boolean> {
    return this.attempt(async () => {
      await this.flush();
      storeLocal(AUTHOR_KEY, fields.authorName);
      storeLocal(EMAIL_KEY, fields.authorEmail);
      try {
        this.install((await this.rpc(method, { ...fields, ...extra })) as Snapshot);
      } catch (error) {
        await this.readState().catch(() => undefined);
        throw error;
      }
    });
  }

  // The clone is sent whatever the answer: declining sends discardChanges
  // false, and the core refuses when there is unsaved work.
  gitClone(fields: GitFields): Promise<boolean> {
    const discardChanges = this.dialogs.confirm(MSG_CLONE);
    return this.git('git_clone', fields, { discardChanges });
  }

  // The text of a conflicting file, or null after an error (shown as the toast).
  async readConflict(path: string): Promise<string | null> {
    let content: string | null = null;
    await this.action(async () => {
      content = String(((await this.rpc('read_conflict', { path })) as { content?: unknown }).content ?? '');
    });
    return content;
  }

  setGitCredentials(url: string, username: string, password: string): Promise<boolean> {
    return this.attempt(async () => {
      await this.flush();
      await this.rpc('set_git_credentials', { url, username, password });
    });
  }

  // A private value for the selected environment (scope its id) or for the
  // whole workspace (empty scope).
  setSecret(scope: string, key: string, value: string): Promise<boolean> {
    return this.attempt(async () => {
      if (!key.trim()) return false;
      await this.flush();
      this.install((await this.rpc('set_secret', { scope, key, value })) as Snapshot);
      this.showToast(MSG_SECRET_SAVED);
    });
  }

  // Globals (environment id empty) or one environment's values.
  setValues(environmentId: string, values: Pair[]): Promise<boolean> {
    return this.attempt(async () => {
      await this.flush();
      if (environmentId) await this.dispatch('update_environment', { id: environmentId, patch: { values } });
      else await this.dispatch('update_workspace', { globals: values });
    });
  }

  // Asks for a name and adds an environment; answers the new one's id.
  async addEnvironment(): Promise<string | null> {
    let id: string | null = null;
    await this.action(async () => {
      const name = this.dialogs.prompt('환경 이름', '개발');
      if (name === null) return;
      await this.flush();
      const snapshot = await this.dispatch('add_environment', { environment: { name } });
      id = snapshot.workspace.environments.at(-1)?.id ?? null;
    });
    return id;
  }

  removeEnvironment(id: string): Promise<boolean> {
    return this.attempt(async () => {
      if (!this.dialogs.confirm('이 환경을 삭제할까요?')) return false;
      await this.flush();
      await this.dispatch('remove_environment', { id });
      // The editor's choice would otherwise name an environment that is gone.
      if (this.state.environmentId === id) this.set({ environmentId: '' });
    });
  }

  renameWorkspace(name: string): Promise<boolean> {
    return this.attempt(async () => {
      if (name === this.state.snapshot?.workspace.name) return false;
      await this.flush();
      await this.dispatch('update_workspace', { name });
    });
  }

  // Hands a previewed import to the core: environments alone join the open
  // workspace, anything more replaces it (the importers pick the method).
  // Replacing asks first when there is unsaved work.
  importResult(result: ImportResult): Promise<boolean> {
    return this.attempt(async () => {
      await this.flush();
      if (result.workspace.requests.length > 0 && !this.confirmLeaving()) return false;
      // The importers (and their YAML reader) load on first use, off the first screen.
      const { importCall } = await import('../importers');
      const { method, params } = importCall(result);
      const snapshot = (await this.enqueue(() => this.rpc(method, params))) as Snapshot;
      if (method === 'import_environments') {
        this.install(snapshot);
        const first = snapshot.importedEnvironmentIds?.[0];
        if (first) this.set({ environmentId: first });
      } else {
        this.set({ snapshot });
        this.selectFrom(snapshot, snapshot.workspace.requests[0]?.id ?? null);
      }
      this.set({ modal: null });
      this.showToast(MSG_IMPORTED);
    });
  }

  // ---- tools ----
  // Writes the documentation folder into a folder the person picks; answers
  // the report, or null when nothing was written.
  async exportDocs(): Promise<unknown> {
    let report: unknown = null;
    await this.action(async () => {
      await this.flush();
      const directory = await this.dialogs.pickDirectory();
      if (!directory) return;
      try {
        report = await this.rpc('export_docs', { directory });
      } finally {
        await this.readState().catch(() => undefined);
      }
      this.showToast(MSG_DOCS_SAVED);
    });
    return report;
  }

  // Starts the mock server (or finds the running one); answers its address.
  async startMock(port: number): Promise<string | null> {
    let url: string | null = null;
    await this.action(async () => {
      await this.flush();
      try {
        url = String(((await this.rpc('start_mock', { port })) as { url?: unknown }).url ?? '');
      } finally {
        await this.readState().catch(() => undefined);
      }
    });
    return url;
  }

  stopMock(): Promise<boolean> {
    return this.attempt(async () => {
      try {
        await this.rpc('stop_mock');
      } finally {
        await this.readState().catch(() => undefined);
      }
    });
  }

  // Saves the workspace as a Postman collection and each environment as a
  // Postman environment file beside it; answers the export report, or null.
  async exportPostman(): Promise<ImportReport | null> {
    let report: ImportReport | null = null;
    await this.action(async () => {
      await this.flush();
      const workspace = this.state.snapshot?.workspace;
      if (!workspace) return;
      const importers = await import('../importers');
      const result = importers.exportPostman(workspace);
      // The collection first; cancelling one file's dialog skips the rest.
      for (const file of importers.postmanFiles(result)) {
        if (!(await this.dialogs.saveFile(file.name, file.content))) break;
      }
      report = result.report;
    });
    return report;
  }

  // ---- collection runs ----
  runCollection(run: CollectionRun): Promise<boolean> {
    return this.attempt(async () => {
      if (this.state.runId) return false;
      await this.flush();
      const started = (await this.rpc('start_collection', { ...run })) as { id: string };
      const total = (this.state.snapshot?.workspace.requests.length ?? 0) * run.iterations;
      this.set({
        runId: started.id,
        run: { id: started.id, kind: 'collection', status: 'running', completed: 0, total, results: [], events: [], logs: [], error: '' },
      });
      if (this.runTimer) clearInterval(this.runTimer);
      this.runTimer = setInterval(() => void this.pollRun(), JOB_POLL_MS);
    });
  }

  cancelRun(): Promise<boolean> {
    return this.attempt(async () => {
      const id = this.state.runId;
      if (id) await this.rpc('cancel_job', { id });
    });
  }

  async pollRun(): Promise<void> {
    const id = this.state.runId;
    if (!id || this.runPolling) return;
    this.runPolling = true;
    try {
      const run = (await this.rpc('get_job', { id })) as JobView;
      if (this.state.runId !== id) return;
      this.set({ run });
      if (run.status === 'running') return;
      if (this.runTimer) clearInterval(this.runTimer);
      this.runTimer = null;
      this.set({ runId: null });
      // The run added history entries: take them in now, not at the next poll.
      if (!this.state.unflushed) await this.readState();
    } catch (error) {
      this.showError(error);
    } finally {
      this.runPolling = false;
    }
  }

  // ---- navigation ----
  openModal(modal: ModalName | null): void {
    this.set({ modal });
  }
  setSideTab(sideTab: SideTab): void {
    this.set({ sideTab });
  }
  setSearch(search: string): void {
    this.set({ search });
  }

  // ---- quit question (desktop shell) ----
  chooseClose(id: string): void {
    this.set({ quitId: id });
  }

  async quitChoice(choice: 'cancel' | 'discard' | 'save'): Promise<void> {
    const id = this.state.quitId;
    if (id === null) return;
    try {
      await this.rpc('__quit_choice', { id, choice });
      this.set({ quitId: null });
    } catch (error) {
      this.showError(error);
    }
  }

  // ---- polling ----
  async pollRevision(): Promise<void> {
    try {
      const { generation } = (await this.rpc('state_revision')) as { generation: number };
      const current = this.state.snapshot;
      if (!current || generation === current.generation || this.state.unflushed) return;
      const snapshot = (await this.rpc('get_state')) as Snapshot;
      // An edit made while the state was read wins over the re-read copy.
      if (this.state.unflushed) return;
      const revisionChanged = snapshot.revision !== this.state.snapshot?.revision;
      this.set({ snapshot });
      if (revisionChanged) this.refreshWorking(snapshot);
    } catch {
      // The next tick tries again.
    }
  }

  private watchJob(): void {
    if (this.jobTimer) clearInterval(this.jobTimer);
    this.jobTimer = setInterval(() => void this.pollJob(), JOB_POLL_MS);
  }

  async pollJob(): Promise<void> {
    const id = this.state.jobId;
    if (!id || this.jobPolling) return;
    this.jobPolling = true;
    try {
      const job = (await this.rpc('get_job', { id })) as JobView;
      if (this.state.jobId !== id) return;
      this.set({ job });
      if (job.status === 'running') return;
      if (this.jobTimer) clearInterval(this.jobTimer);
      this.jobTimer = null;
      this.set({ jobId: null });
      const snapshot = (await this.rpc('get_state')) as Snapshot;
      this.set({ snapshot });
      const last = job.results.at(-1);
      if (last) this.set({ result: forDisplay((await this.rpc('get_response', { id: last.id, textOnly: true })) as RunResult) });
      if (job.error) this.showToast(job.error);
    } catch (error) {
      if (this.state.jobId === id || this.state.jobId === null) this.showError(error);
    } finally {
      this.jobPolling = false;
    }
  }

  // ---- automatic Git sharing ----
  setAutoGit(on: boolean): void {
    if (this.gitTimer) clearInterval(this.gitTimer);
    this.gitTimer = on ? setInterval(() => void this.gitTick(), GIT_TICK_MS) : null;
    this.set({ autoGit: on });
  }

  async gitTick(): Promise<void> {
    if (!this.state.autoGit || this.gitSyncing || this.state.unflushed) return;
    if (Date.now() - this.state.lastEdit < GIT_QUIET_MS) return;
    this.gitSyncing = true;
    try {
      await this.flush();
      this.editsSinceSync = false;
      const before = this.state.snapshot?.revision;
      const snapshot = (await this.rpc('git_sync', {
        directory: this.state.snapshot?.directory ?? '',
        authorName: localValue(AUTHOR_KEY),
        authorEmail: localValue(EMAIL_KEY),
      })) as Snapshot;
      if (this.editsSinceSync && snapshot.revision !== before) {
        this.setAutoGit(false);
        this.showToast(MSG_GIT_ARRIVED);
        return;
      }
      this.set({ snapshot });
      if (!this.editsSinceSync) this.refreshWorking(snapshot);
      if ((snapshot.git?.conflicts?.length ?? 0) > 0) {
        this.setAutoGit(false);
        this.showToast(MSG_GIT_CONFLICT);
      }
    } catch (error) {
      this.setAutoGit(false);
      this.showError(error);
    } finally {
      this.gitSyncing = false;
    }
  }
}
