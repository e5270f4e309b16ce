// What the documentation tests share: the built executable, `corvane docs`
// run on a workspace folder, and workspace folders written for a test.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const here = new URL('.', import.meta.url).pathname;
export const executable = process.env.CORVANE_EXECUTABLE ?? new URL('../../build/corvane', import.meta.url).pathname;
export const artifacts = process.env.CORVANE_APIDOCS_ARTIFACTS ?? join(tmpdir(), 'corvane-apidocs-artifacts');

// The pinned packages come from `npm ci --ignore-scripts` in tests/apidocs (the test command runs it).
export function requireModules() {
  if (!existsSync(join(here, 'node_modules'))) {
    throw new Error('tests/apidocs/node_modules is missing: run "npm ci --ignore-scripts" in tests/apidocs');
  }
}

export function tempFolder(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

// `corvane docs`; returns the printed report. Fails the test on any error.
export function exportDocs(workspace, output) {
  if (!existsSync(executable)) throw new Error(`corvane executable not found: ${executable}`);
  const run = spawnSync(executable, ['docs', '--workspace', workspace, '--output', output], {
    encoding: 'utf8',
    env: { ...process.env, CORVANE_USER_DATA: join(output, '..', 'user-data') },
  });
  if (run.status !== 0) throw new Error(`corvane docs exited ${run.status}: ${run.stderr}`);
  return JSON.parse(run.stdout);
}

// A workspace folder holding `document` (JSON is YAML too: one file per request).
export function writeWorkspace(folder, document) {
  mkdirSync(join(folder, 'requests'), { recursive: true });
  mkdirSync(join(folder, 'environments'), { recursive: true });
  mkdirSync(join(folder, 'folders'), { recursive: true });
  const { requests, environments, folders, ...top } = document;
  writeFileSync(join(folder, 'api-workspace.yaml'), JSON.stringify(top, null, 2) + '\n');
  for (const request of requests) {
    writeFileSync(join(folder, 'requests', `${request.id}.yaml`), JSON.stringify(request, null, 2) + '\n');
  }
  for (const environment of environments ?? []) {
    writeFileSync(join(folder, 'environments', `${environment.id}.yaml`), JSON.stringify(environment, null, 2) + '\n');
  }
  for (const f of folders ?? []) {
    writeFileSync(join(folder, 'folders', `${f.id}.yaml`), JSON.stringify(f, null, 2) + '\n');
  }
}

// A request with every member a workspace request needs.
export function request(id, fields) {
  return {
    id,
    name: `요청 ${id}`,
    folderId: null,
    order: 0,
    method: 'GET',
    protocol: 'http',
    url: 'http://127.0.0.1:8787/',
    query: [],
    headers: [],
    variables: [],
    body: { mode: 'none', text: '', fields: [], query: '', variables: '{}' },
    auth: { type: 'none' },
    tests: [],
    extract: [],
    examples: [],
    description: '',
    scripts: { preRequest: '', tests: '' },
    settings: { timeout: 30000, followRedirects: true },
    ...fields,
  };
}
