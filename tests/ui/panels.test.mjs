// The modal panels in Debian's Chromium against `corvane serve`, with private
// values in a real gnome-keyring (run under tests/keyring/run-under-keyring.sh):
// importing a Postman file, private values in the variables panel, a collection
// run watched in the runner panel, documentation, mock and Postman export in
// the tools panel, and Git sync with a conflict from a second clone resolved
// in the Git panel. Screenshots of each panel land in CORVANE_UI_ARTIFACTS.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { artifacts, launch, openPage, rpc, startServe } from './harness.mjs';

const LITERAL_BEARER = 'literal-secret-123';
const GLOBAL_SECRET = 's3cret-global-value';
const ENV_SECRET = 'env-secret-value';
const SERVER_FOLDER = '서버 작업 폴더 안의 경로를 입력하세요.';

let api;
let serve;
let browser;
let page;
let scratch;
// Headers the loopback API received, per path.
const seen = [];

// The loopback API of the collection: /books answers JSON, /slow after a
// pause so that a run's progress can be watched.
async function startBooks() {
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    seen.push({ path, headers: req.headers });
    if (path === '/books') {
      res.setHeader('Content-Type', 'application/json');
      res.end('{"books":[{"id":1}]}');
    } else if (path === '/slow') {
      setTimeout(() => res.end('slow'), 300);
    } else {
      res.statusCode = 404;
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

function postmanCollection(base) {
  return {
    info: { name: 'Panels API', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
    item: [
      {
        name: 'Books',
        item: [
          {
            name: 'Book list',
            request: {
              method: 'GET',
              header: [
                { key: 'Authorization', value: `Bearer ${LITERAL_BEARER}` },
                { key: 'X-Token', value: '{{API_TOKEN}}' },
                { key: 'X-Env', value: '{{ENV_TOKEN}}' },
              ],
              url: `${base}/books`,
            },
            response: [
              { name: 'ok', code: 200, header: [{ key: 'Content-Type', value: 'application/json' }], body: '{"books":[]}' },
            ],
          },
        ],
      },
      { name: 'Slow call', request: { method: 'GET', url: `${base}/slow` } },
    ],
  };
}

function git(cwd, ...args) {
  return execFileSync('git', args, {
    cwd,
    encoding: 'utf8',
    env: { ...process.env, GIT_AUTHOR_NAME: 'Other', GIT_AUTHOR_EMAIL: 'other@example.com', GIT_COMMITTER_NAME: 'Other', GIT_COMMITTER_EMAIL: 'other@example.com' },
  });
}

// Answers the page's prompts by their text and accepts every confirmation.
const answers = new Map([['환경 이름', '개발']]);

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  scratch = mkdtempSync(join(tmpdir(), 'corvane-panels-'));
  api = await startBooks();
  serve = await startServe();
  browser = await launch();
  page = await openPage(browser, serve);
  page.on('dialog', (dialog) => {
    if (dialog.type() === 'prompt') void dialog.accept(answers.get(dialog.message()) ?? dialog.defaultValue());
    else void dialog.accept();
  });
  await page.getByText('LOCAL WORKBENCH').waitFor();
});

after(async () => {
  await browser?.close();
  await serve?.close();
  await api?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

async function shot(name) {
  await page.waitForTimeout(150);
  await page.screenshot({ path: join(artifacts, `panels-${name}.png`) });
}

const modal = () => page.getByRole('dialog');

async function openModal(buttonName) {
  await page.getByRole('button', { name: buttonName }).first().click();
  await modal().waitFor();
}

async function closeModal() {
  await modal().getByRole('button', { name: '닫기' }).click();
  await modal().waitFor({ state: 'detached' });
}

async function toast(text) {
  await page.getByRole('status').filter({ hasText: text }).first().waitFor();
}

test('import a Postman collection: preview, private values separated, requests in the rail', async () => {
  const file = join(scratch, 'panels.postman_collection.json');
  writeFileSync(file, JSON.stringify(postmanCollection(api.url), null, 2));
  await openModal('가져오기');
  const chooser = page.waitForEvent('filechooser');
  await modal().getByRole('button', { name: '파일 선택' }).click();
  await (await chooser).setFiles(file);
  await modal().getByText('panels.postman_collection.json').waitFor();
  await modal().getByRole('button', { name: '변환 미리보기' }).click();
  await modal().getByText('Panels API · 2개 요청').waitFor();
  await modal().getByText(/개인 비밀값 1개 분리/).waitFor();
  const report = await modal().getByLabel('변환 보고서').textContent();
  assert.match(report, /"format": "postman"/);
  assert.ok(!report.includes(LITERAL_BEARER));
  await shot('import');

  await modal().getByRole('button', { name: '이 작업공간 가져오기' }).click();
  await toast('가져왔어요.');
  await modal().waitFor({ state: 'detached' });
  await page.locator('.request-row', { hasText: 'Book list' }).waitFor();
  const state = await rpc(serve, 'get_state');
  const header = state.workspace.requests.find((r) => r.name === 'Book list').headers.find((h) => h.key === 'Authorization');
  assert.match(header.value, /^Bearer \{\{IMPORTED_1_AUTHORIZATION\}\}$|^\{\{IMPORTED_1_AUTHORIZATION\}\}$/);
  assert.ok(!JSON.stringify(state.workspace).includes(LITERAL_BEARER));
});

test('variables panel: an environment, and private values stored per scope in the keyring with only their names shown', async () => {
  await openModal('환경변수 관리');
  await modal().getByRole('button', { name: '환경 추가' }).click();
  await modal().getByRole('button', { name: '환경 삭제' }).waitFor();
  assert.equal(await modal().getByLabel('변수 범위').inputValue() !== '', true);

  await modal().getByPlaceholder('TOKEN').fill('ENV_TOKEN');
  await modal().getByPlaceholder('비밀값').fill(ENV_SECRET);
  await modal().getByRole('button', { name: '보관' }).click();
  await toast('이 PC의 운영체제 비밀값 저장소에 보관했어요.');
  assert.equal(await modal().getByPlaceholder('비밀값').inputValue(), '');

  await modal().getByLabel('변수 범위').selectOption({ label: '공통 변수' });
  await modal().getByPlaceholder('TOKEN').fill('API_TOKEN');
  await modal().getByPlaceholder('비밀값').fill(GLOBAL_SECRET);
  await modal().getByRole('button', { name: '보관' }).click();
  const list = modal().getByLabel('보관한 개인 비밀값');
  await list.getByText('API_TOKEN').waitFor();
  assert.match(await list.locator('li', { hasText: 'ENV_TOKEN' }).textContent(), /개발/);
  assert.match(await list.locator('li', { hasText: 'API_TOKEN' }).textContent(), /공통/);
  // The values never reach the page.
  const state = await rpc(serve, 'get_state');
  assert.ok(!JSON.stringify(state).includes(GLOBAL_SECRET) && !JSON.stringify(state).includes(ENV_SECRET));

  // A shared global through the pair table.
  await modal().getByRole('button', { name: '행 추가' }).click();
  await modal().getByLabel('이름', { exact: true }).last().fill('region');
  await modal().getByLabel('값', { exact: true }).last().fill('kr');
  await shot('variables');
  await closeModal();
  const globals = async () => (await rpc(serve, 'get_state')).workspace.globals;
  for (let i = 0; i < 50 && !(await globals()).some((g) => g.key === 'region' && g.value === 'kr'); i++) await page.waitForTimeout(100);
  assert.deepEqual((await globals()).map((g) => [g.key, g.value]), [['region', 'kr']]);
});

test('runner panel: a collection run in an environment, its progress and results; private values reach the API from the keyring', async () => {
  seen.length = 0;
  await openModal('Runner');
  await modal().getByLabel('환경').selectOption({ label: '개발' });
  await modal().getByLabel('반복 횟수').fill('3');
  await modal().getByRole('button', { name: '컬렉션 실행' }).click();
  const progress = modal().locator('.run-progress-text');
  // 2 requests × 3 iterations; the slow call lets a partial count show.
  await progress.filter({ hasText: /^running · [1-5] \/ 6$/ }).waitFor({ timeout: 30000 });
  assert.equal(await modal().getByRole('button', { name: '컬렉션 실행' }).isDisabled(), true);
  await progress.filter({ hasText: 'done · 6 / 6' }).waitFor({ timeout: 30000 });
  assert.equal(await modal().locator('.run-row').count(), 6);
  assert.match(await modal().locator('.run-row').first().textContent(), /200\s*GET.*\/books.*ms · 0\/0 검사/);
  await shot('runner');
  await closeModal();

  const books = seen.filter((s) => s.path === '/books');
  assert.equal(books.length, 3);
  for (const { headers } of books) {
    assert.equal(headers.authorization, `Bearer ${LITERAL_BEARER}`);
    assert.equal(headers['x-token'], GLOBAL_SECRET);
    assert.equal(headers['x-env'], ENV_SECRET);
  }
});

test('tools panel: documentation folder, mock server started and stopped, Postman collection and environment saved', async () => {
  await openModal('문서·Mock');
  answers.set(SERVER_FOLDER, join(serve.root, 'docs-out'));
  await modal().getByRole('button', { name: 'HTML 문서 만들기' }).click();
  await toast('웹 문서를 저장했어요.');
  assert.ok(existsSync(join(serve.root, 'docs-out', 'index.html')));
  await modal().getByLabel('보고서').waitFor();

  await modal().getByRole('button', { name: '시작' }).click();
  const address = modal().locator('a.mono');
  await address.waitFor();
  const mockUrl = await address.textContent();
  assert.match(mockUrl, /^http:\/\/127\.0\.0\.1:\d+/);
  const answer = await fetch(`${mockUrl}/books`);
  assert.equal(answer.status, 200);
  assert.equal(await answer.text(), '{"books":[]}');
  // The counters come with the next state read.
  await modal().getByText(/^Mock · \d+ routes · 1 requests$/).waitFor({ timeout: 15000 });
  await shot('tools');
  await modal().getByRole('button', { name: '중지' }).click();
  await modal().locator('.mock-stats').waitFor({ state: 'detached' });
  await assert.rejects(fetch(`${mockUrl}/books`));

  const downloads = [];
  page.on('download', (download) => downloads.push(download));
  await modal().getByRole('button', { name: '내보내기' }).click();
  for (let i = 0; i < 100 && downloads.length < 2; i++) await page.waitForTimeout(100);
  assert.deepEqual(downloads.map((d) => d.suggestedFilename()), ['postman-collection.json', '개발.postman_environment.json']);
  const collection = JSON.parse(readFileSync(await downloads[0].path(), 'utf8'));
  assert.equal(collection.info.name, 'Panels API');
  assert.ok(!JSON.stringify(collection).includes(LITERAL_BEARER));
  const environment = JSON.parse(readFileSync(await downloads[1].path(), 'utf8'));
  assert.equal(environment._postman_variable_scope, 'environment');
  assert.ok(!JSON.stringify(environment).includes(ENV_SECRET));
  await closeModal();
});

test('Git panel: connect the folder to a bare repository, sync, and resolve a conflict made by a second clone', async () => {
  const bare = join(scratch, 'team.git');
  execFileSync('git', ['init', '-q', '--bare', '-b', 'main', bare]);
  const folder = join(serve.root, 'team');

  await openModal('Git 공유 연결');
  await modal().getByLabel('자료 저장소 주소').fill(bare);
  await modal().getByLabel('로컬 작업 폴더').fill(folder);
  await modal().getByLabel('커밋 작성자').fill('홍길동');
  await modal().getByLabel('이메일').fill('hong@example.com');
  assert.equal(await modal().getByLabel('30초마다 자동 공유').isDisabled(), true);
  await modal().getByRole('button', { name: '현재 작업 연결' }).click();
  const status = modal().getByLabel('Git 상태');
  await status.locator('.dot.online').waitFor({ timeout: 30000 });
  const branch = (await rpc(serve, 'get_state')).git.branch;
  assert.ok(branch);
  await status.filter({ hasText: branch }).waitFor();
  await modal().getByRole('button', { name: '저장하고 올리기·받기' }).click();
  for (let i = 0; i < 100 && !git(bare, 'branch', '--list', branch).trim(); i++) await page.waitForTimeout(100);
  assert.match(git(bare, 'log', '--format=%an', branch), /홍길동/);
  await status.filter({ hasText: '보낼 커밋 0' }).waitFor();
  assert.equal(await modal().getByLabel('30초마다 자동 공유').isDisabled(), false);
  await shot('git');
  await closeModal();

  // A teammate changes the same request in their clone and pushes first.
  const other = join(scratch, 'other');
  git(scratch, 'clone', '-q', '-b', branch, bare, other);
  const file = readdirSync(join(other, 'requests')).map((name) => join(other, 'requests', name))
    .find((path) => readFileSync(path, 'utf8').includes('/books'));
  writeFileSync(file, readFileSync(file, 'utf8').replace('/books', '/books?from=other'));
  git(other, 'commit', '-qam', 'Other change');
  git(other, 'push', '-q', 'origin', branch);

  await page.locator('.request-row', { hasText: 'Book list' }).click();
  await page.getByLabel('요청 URL').fill(`${api.url}/books?from=page`);
  await page.locator('.rail-link', { hasText: branch }).click();
  await modal().waitFor();
  await modal().getByRole('button', { name: '저장하고 올리기·받기' }).click();
  const section = modal().getByRole('region', { name: '충돌 해결' });
  await section.waitFor({ timeout: 30000 });
  const row = section.locator('.conflict-row').first();
  const path = await row.getAttribute('data-path');
  assert.match(path, /^requests\//);
  await row.getByRole('button', { name: '직접 편집' }).click();
  const editor = section.locator('.cm-content');
  // The editor draws only the lines in view; the markers sit further down in
  // the file it holds, which is what the core reads out.
  await editor.filter({ hasText: 'auth:' }).waitFor();
  assert.match((await rpc(serve, 'read_conflict', { path })).content, /<<<<<<<[^]*>>>>>>>/);
  await shot('git-conflict');

  await row.getByRole('button', { name: '내 변경' }).click();
  await section.waitFor({ state: 'detached', timeout: 30000 });
  await modal().getByRole('button', { name: '저장하고 올리기·받기' }).click();
  for (let i = 0; i < 100 && !git(bare, 'show', `${branch}:${path}`).includes('from=page'); i++) await page.waitForTimeout(100);
  assert.match(git(bare, 'show', `${branch}:${path}`), /from=page/);
  assert.match(git(bare, 'log', '--format=%s', branch), /Other change/);
  await status.filter({ hasText: '보낼 커밋 0' }).waitFor();
  await closeModal();
});

test('help and workspace panels', async () => {
  await openModal('도움말·AI 연결');
  const config = JSON.parse(await modal().getByLabel('MCP 설정').textContent());
  assert.deepEqual(config, {
    mcpServers: { 'corvane-web': { url: `${serve.url.replace(/\/$/, '')}/mcp`, headers: { Authorization: 'Bearer <접속 키>' } } },
  });
  await shot('help');
  await closeModal();

  await page.locator('.workspace-button').click();
  await modal().waitFor();
  const name = modal().getByLabel('작업공간 이름');
  await name.fill('패널 작업공간');
  await name.blur();
  await page.locator('.workspace-button', { hasText: '패널 작업공간' }).waitFor();
  await shot('workspace');
  await closeModal();
});
