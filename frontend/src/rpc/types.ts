// The shapes the core answers with, as far as the page reads them. The
// workspace document itself is handled as plain JSON objects.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface Pair {
  key: string;
  value: string;
  enabled?: boolean;
  secret?: boolean;
}

export interface RequestDoc {
  id: string;
  name: string;
  folderId?: string | null;
  order?: number;
  method: string;
  url: string;
  protocol?: string;
  query?: Pair[];
  headers?: Pair[];
  variables?: Pair[];
  body?: { mode?: string; text?: string; fields?: Pair[]; query?: string; variables?: string };
  auth?: { type?: string; token?: string; username?: string; password?: string; key?: string; value?: string; in?: string };
  tests?: Json[];
  extract?: Json[];
  examples?: Json[];
  scripts?: { preRequest?: string; tests?: string };
  description?: string;
  settings?: { timeout?: number; followRedirects?: boolean };
  stream?: { maxMessages?: number; durationMs?: number };
  grpc?: { method?: string; protoFiles?: string[] };
  [key: string]: unknown;
}

export interface Folder {
  id: string;
  name: string;
  parentId?: string | null;
}

export interface Environment {
  id: string;
  name: string;
  values?: Pair[];
}

export interface Workspace {
  schema: number;
  id: string;
  name: string;
  globals: Pair[];
  folders: Folder[];
  requests: RequestDoc[];
  environments: Environment[];
  scriptsEnabled?: boolean;
}

export interface TestResult {
  name: string;
  passed: boolean;
  expected?: Json;
  actual?: Json;
}

export interface HistoryEntry {
  id: string;
  requestId: string;
  status: number;
  duration: number;
  startedAt: string;
  error?: string;
  tests?: TestResult[];
}

export interface GitChange {
  path: string;
  status: string;
  managed: boolean;
  oldPath?: string;
}

export interface GitStatus {
  repository?: boolean;
  branch?: string;
  conflicts?: string[];
  mergeInProgress?: boolean;
  remote?: string;
  dirty?: boolean;
  ahead?: number;
  behind?: number;
  changes?: GitChange[] | null;
  managedChanges?: GitChange[] | null;
  unmanagedChanges?: GitChange[] | null;
  ownedMerge?: boolean;
  synced?: boolean;
  reason?: string;
  [key: string]: unknown;
}

// One private value's name in the snapshot; the value itself never leaves the core.
export interface SecretName {
  key: string;
  // An environment id, or empty for the whole workspace.
  scope: string;
  workspace?: string;
}

// The running mock server's counters.
export interface MockStats {
  url?: string;
  routes: number;
  requests: number;
  [key: string]: unknown;
}

export interface Snapshot {
  workspace: Workspace;
  revision: number;
  generation: number;
  dirty: boolean;
  directory: string;
  version: string;
  git: GitStatus | null;
  jobs: { id: string; status: string }[];
  history: HistoryEntry[];
  canUndo: boolean;
  canRedo: boolean;
  recoveryError: string;
  secretNames?: SecretName[];
  mock?: MockStats | null;
  // Only in the answer of import_environments.
  importedEnvironmentIds?: string[];
  environmentIdMap?: Record<string, string>;
}

export interface Header {
  key: string;
  value: string;
}

export interface RunResult {
  id: string;
  requestId: string;
  method?: string;
  url?: string;
  status: number;
  statusText?: string;
  headers?: Header[];
  body?: string;
  bodyBase64?: string;
  contentType?: string;
  bytes?: number;
  duration?: number;
  startedAt?: string;
  tests?: TestResult[];
  extracted?: Record<string, string>;
  redacted?: boolean;
  error?: string;
}

export interface StreamEvent {
  kind: string;
  direction?: string;
  type?: string;
  data?: string;
  encoding?: string;
  id?: string;
  at?: string;
}

export interface JobView {
  id: string;
  kind: string;
  status: string;
  completed: number;
  total: number;
  results: RunResult[];
  events: StreamEvent[];
  logs: { level: string; message: string }[];
  error: string;
}
