// The web page in Debian's Chromium against `corvane serve` and a loopback
// API: the token screen, editing and sending, the 350 ms flush, undo and
// redo, saving, a second window's edit, history, responses of each kind and
// a WebSocket. Screenshots of the main screens land in CORVANE_UI_ARTIFACTS.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { artifacts, launch, openPage, rpc, startApi, startServe } from './harness.mjs';

// About 3 MB of one-line JSON: enough that the pretty view is built in
// slices after a first screen, small enough for a sanitizer-slow machine.
const BIG_ITEMS = 30000;
const BIG_BODY = `[${Array.from({ length: BIG_ITEMS }, (_, i) => `{"id":${9007199254740993n + BigInt(i)},"name":"도서 ${i}","price":${i}.0,"tags":["a","b"]}`).join(',')}]`;

let api;
let serve;
let browser;

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  api = await startApi({ bigBody: BIG_BODY });
  serve = await startServe();
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await serve?.close();
  await api?.close();
});

async function shot(page, name) {
  await page.screenshot({ path: join(artifacts, `${name}.png`) });
}

// Counts the update_request edits a page sends.
function countEdits(page) {
  const seen = { updates: 0 };
  page.on('request', (request) => {
    if (!request.url().endsWith('/rpc')) return;
    const body = JSON.parse(request.postData() ?? '{}');
    if (body.method === 'dispatch' && body.params?.command?.type === 'update_request') seen.updates++;
  });
  return seen;
}

// Adds a request and waits until it is the selected one before typing its URL.
async function newRequest(page, url) {
  await page.getByText('LOCAL WORKBENCH').waitFor();
  const rows = page.locator('.request-row');
  const before = await rows.count();
  await page.getByRole('button', { name: '요청 추가', exact: true }).click();
  await rows.nth(before).and(page.locator('[aria-current]')).waitFor();
  await page.getByLabel('요청 URL').fill(url);
}

const requestTab = (page, name) => page.getByLabel('REQUEST').getByRole('tab', { name });
const responseTab = (page, name) => page.getByLabel('RESPONSE').getByRole('tab', { name });

async function send(page) {
  await page.getByRole('button', { name: '보내기' }).click();
  await page.locator('.status-line').waitFor();
}

const statusBadge = (page) => page.locator('.status-line .mantine-Badge-label');

test('a wrong token is refused with its message, and the right key connects', async () => {
  const page = await openPage(browser, serve, { token: 'wrong' });
  await page.getByText('접속 키를 확인하세요.').waitFor({ timeout: 20000 });
  await shot(page, 'token-1460x960');
  await page.getByPlaceholder('웹 접속 키').fill(serve.token);
  await page.getByRole('button', { name: '연결' }).click();
  await page.getByText('LOCAL WORKBENCH').waitFor();
  assert.equal(await page.title(), 'Corvane');
  await page.context().close();
});

test('create a request, add a header and checks, send it and read status, headers, pretty body, checks and extracted values', async () => {
  const page = await openPage(browser, serve);
  await newRequest(page, `${api.url}/json`);
  await requestTab(page, 'Headers').click();
  await page.getByRole('button', { name: '행 추가' }).click();
  await page.getByLabel('이름', { exact: true }).fill('X-Trace');
  await page.getByLabel('값', { exact: true }).fill('trace-7');
  await requestTab(page, /Tests/).click();
  await page.getByRole('button', { name: '상태 코드 검사 추가' }).click();
  await page.getByRole('button', { name: '추출 추가' }).click();
  // Half a list keeps the old value and says so; a whole one applies.
  const extract = page.getByLabel('추출 목록 · JSON 경로 → 변수');
  await extract.fill('[{"path": "$.name", "variable": "BOOK"');
  await page.getByText('JSON 형식을 완성하면 반영됩니다.').waitFor();
  await extract.fill('[{"path": "$.name", "variable": "BOOK"}]');
  await page.getByText('JSON 형식을 완성하면 반영됩니다.').waitFor({ state: 'detached' });
  await send(page);
  assert.equal(await statusBadge(page).textContent(), '200');
  // The pretty body keeps the big integer and "1.0" as the server wrote them.
  const body = page.getByLabel('응답 본문');
  await body.getByText('12345678901234567890').waitFor();
  assert.match(await body.textContent(), /"price": 1\.0,/);
  assert.match(await body.textContent(), /"header": "trace-7"/);
  await shot(page, 'response-1460x960');
  await responseTab(page, 'Headers').click();
  await page.getByText('content-type', { exact: false }).first().waitFor();
  await responseTab(page, /검사/).click();
  await page.getByLabel('RESPONSE').getByText('상태 코드 200', { exact: true }).waitFor();
  await page.getByLabel('통과').waitFor();
  const extracted = page.getByRole('table', { name: '추출한 값' });
  assert.match(await extracted.textContent(), /BOOK.*책/);
  await shot(page, 'checks-1460x960');
  await page.context().close();
});

test('typing continuously sends one update_request 350 ms after the last key', async () => {
  const page = await openPage(browser, serve);
  await newRequest(page, '');
  await page.waitForTimeout(600);
  const seen = countEdits(page);
  await page.getByLabel('요청 URL').pressSequentially(`${api.url}/typed`, { delay: 40 });
  await page.waitForTimeout(200);
  assert.equal(seen.updates, 0);
  await page.waitForTimeout(500);
  assert.equal(seen.updates, 1);
  await page.context().close();
});

test('undo and redo move the request between its versions', async () => {
  const page = await openPage(browser, serve);
  await newRequest(page, 'https://first.example/a');
  await page.waitForTimeout(500);
  await page.getByLabel('요청 URL').fill('https://second.example/b');
  await page.getByRole('button', { name: '실행 취소' }).click();
  await page.waitForFunction(() => document.querySelector('[aria-label="요청 URL"]').value === 'https://first.example/a');
  await page.getByRole('button', { name: '다시 실행' }).click();
  await page.waitForFunction(() => document.querySelector('[aria-label="요청 URL"]').value === 'https://second.example/b');
  await page.context().close();
});

test('save writes the workspace as YAML inside the root', async () => {
  const page = await openPage(browser, serve);
  await newRequest(page, `${api.url}/saved-here`);
  page.once('dialog', (dialog) => dialog.accept(join(serve.root, 'saved')));
  await page.keyboard.press('Control+s');
  await page.getByText('요청별 YAML 파일로 저장했어요.').waitFor();
  await page.getByRole('button', { name: '저장됨' }).waitFor();
  const folder = join(serve.root, 'saved', 'requests');
  const texts = readdirSync(folder).map((name) => readFileSync(join(folder, name), 'utf8'));
  assert.ok(texts.some((text) => text.includes(`${api.url}/saved-here`)), texts.join('\n---\n'));
  await page.context().close();
});

test('an edit based on an old revision is refused, and 새로 읽기 loads the other window\'s version', async () => {
  const first = await openPage(browser, serve);
  await first.getByText('LOCAL WORKBENCH').waitFor();
  const second = await openPage(browser, serve);
  await second.getByText('LOCAL WORKBENCH').waitFor();
  // The first window is still typing (so its poll leaves its copy alone) when
  // the second window's edit lands; its own edit then carries an old revision.
  await Promise.all([
    first.getByLabel('요청 URL').pressSequentially('https://mine.example', { delay: 60 }),
    (async () => {
      await second.getByLabel('요청 이름').fill('다른 창의 이름');
      await second.waitForTimeout(600);
    })(),
  ]);
  await first.getByText('다른 편집이 먼저 반영됐습니다. 다시 읽으세요').waitFor();
  first.once('dialog', (dialog) => dialog.accept());
  await first.getByRole('button', { name: '새로 읽기' }).click();
  await first.waitForFunction(() => document.querySelector('[aria-label="요청 이름"]').value === '다른 창의 이름');
  await first.context().close();
  await second.context().close();
});

test('responses: an image is shown as a picture, text as it is, and history loads an earlier result', async () => {
  const page = await openPage(browser, serve);
  await newRequest(page, `${api.url}/text`);
  await send(page);
  await page.getByLabel('응답 본문').getByText('plain {not json').waitFor();
  await page.getByLabel('요청 URL').fill(`${api.url}/image`);
  await send(page);
  await page.getByAltText('이미지 응답').waitFor();
  await page.getByRole('tab', { name: '기록' }).click();
  await page.locator('.history-row').nth(1).click();
  await page.getByLabel('응답 본문').getByText('plain {not json').waitFor();
  await shot(page, 'history-1000x700');
  await page.context().close();
});

test('a WebSocket request shows its events, and 전송 sends while it runs', async () => {
  const page = await openPage(browser, serve, { width: 1000, height: 700, colorScheme: 'dark' });
  await newRequest(page, `${api.url.replace('http', 'ws')}/ws`);
  await page.getByLabel('프로토콜').selectOption('websocket');
  await requestTab(page, '설정').click();
  await page.getByLabel('스트림 유지 시간 (ms)').fill('4000');
  await page.waitForTimeout(500);
  await page.getByRole('button', { name: '보내기' }).click();
  await responseTab(page, 'Stream').click();
  const log = page.getByRole('log');
  await log.getByText('hello').waitFor({ timeout: 10000 });
  await page.getByLabel('WebSocket 메시지').fill('안녕');
  await page.getByRole('button', { name: '전송' }).click();
  await log.getByText('echo:안녕').waitFor({ timeout: 10000 });
  await shot(page, 'stream-1000x700-dark');
  await page.getByRole('button', { name: '전송' }).and(page.locator('[disabled]')).waitFor({ timeout: 15000 });
  await page.context().close();
});

test('screens at 1460×960 and 1000×700 in both schemes keep the shell within the window', async () => {
  await rpc(serve, 'get_state');
  for (const [width, height] of [[1460, 960], [1000, 700]]) {
    for (const colorScheme of ['light', 'dark']) {
      const page = await openPage(browser, serve, { width, height, colorScheme });
      await page.getByText('LOCAL WORKBENCH').waitFor();
      await page.evaluate(() => document.fonts.ready);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
      assert.equal(overflow, false, `horizontal overflow at ${width}×${height}`);
      const font = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
      assert.match(font, /Noto Sans KR Variable/);
      assert.ok(await page.evaluate(() => document.fonts.check('13px "Noto Sans KR Variable"', '작업공간')));
      await shot(page, `shell-${width}x${height}-${colorScheme}`);
      await page.context().close();
    }
  }
});

test('a large JSON body shows its first lines at once, then the whole document; Raw shows it as sent, Pretty and search come back', async () => {
  const page = await openPage(browser, serve, { width: 1000, height: 700, colorScheme: 'dark' });
  await newRequest(page, `${api.url}/big`);
  await send(page);
  const body = page.getByLabel('응답 본문');
  await body.getByText('"id": 9007199254740993,').waitFor();
  // The whole document replaces the first screen once formatted.
  await page.getByLabel('본문 정리 중').waitFor({ state: 'detached', timeout: 120000 });
  const last = `"id": ${9007199254740993n + BigInt(BIG_ITEMS - 1)},`;
  await page.locator('.body-code .cm-scroller').evaluate((scroller) => { scroller.scrollTop = scroller.scrollHeight; });
  await body.getByText(last).waitFor();
  assert.match(await body.textContent(), /"price": 29999\.0,/);
  await shot(page, 'large-body-1000x700-dark');
  await page.getByLabel('본문 표시 방식').getByText('Raw').click();
  await body.getByText('[{"id":9007199254740993,"name":"도서 0"', { exact: false }).waitFor();
  // Back to Pretty: the colours return, and search reaches a line far down.
  await page.getByLabel('본문 표시 방식').getByText('Pretty').click();
  await body.getByText('"id": 9007199254740993,').waitFor();
  await page.locator('.body-code .cm-line span').first().waitFor();
  await page.getByLabel('본문에서 찾기').click();
  const find = page.locator('.cm-search input[name=search]');
  await find.pressSequentially('"도서 29000"');
  await find.press('Enter');
  await body.getByText('"도서 29000"').waitFor();
  await page.context().close();
});

test('cURL로 복사 copies the request with literal credentials hidden and references kept', async () => {
  const page = await openPage(browser, serve);
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await newRequest(page, `${api.url}/json?page=2`);
  await requestTab(page, 'Headers').click();
  await page.getByRole('button', { name: '행 추가' }).click();
  await page.getByLabel('이름', { exact: true }).fill('Authorization');
  await page.getByLabel('값', { exact: true }).fill('Bearer literal-secret-77');
  await page.getByRole('button', { name: '행 추가' }).click();
  await page.getByLabel('이름', { exact: true }).nth(1).fill('X-Trace');
  await page.getByLabel('값', { exact: true }).nth(1).fill('{{TRACE}}');
  await page.getByRole('button', { name: 'cURL로 복사' }).click();
  await page.getByText('cURL 명령을 복사했어요.').waitFor();
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.ok(copied.startsWith(`curl '${api.url}/json?page=2'`), copied);
  assert.match(copied, /-H 'Authorization: \[REDACTED\]'/);
  assert.match(copied, /-H 'X-Trace: \{\{TRACE\}\}'/);
  assert.doesNotMatch(copied, /literal-secret-77/);
  await page.context().close();
});

test('request and response sit side by side on a wide window when chosen, and above each other on a narrow one', async () => {
  const panes = (page) =>
    page.evaluate(() => {
      const box = (label) => document.querySelector(`[aria-label="${label}"]`).getBoundingClientRect();
      return { request: box('REQUEST'), response: box('RESPONSE') };
    });
  for (const colorScheme of ['light', 'dark']) {
    const page = await openPage(browser, serve, { colorScheme });
    await page.getByText('LOCAL WORKBENCH').waitFor();
    const toggle = page.getByRole('button', { name: '요청과 응답을 나란히 보기' });
    if ((await toggle.getAttribute('aria-pressed')) !== 'true') await toggle.click();
    await page.locator('.split-columns').waitFor();
    const { request, response } = await panes(page);
    assert.ok(response.left >= request.right - 1 && Math.abs(response.top - request.top) < 2, 'side by side');
    await page.evaluate(() => document.fonts.ready);
    await page.mouse.move(600, 600); // no tooltip over the screenshot
    await page.getByRole('tooltip').waitFor({ state: 'detached' });
    await shot(page, `side-by-side-1460x960-${colorScheme}`);
    // Remembered across a reload.
    await page.reload();
    await page.locator('.split-columns').waitFor();
    await page.context().close();
  }
  // The choice stays stored, but a narrow window has no room for it.
  const narrow = await openPage(browser, serve, { width: 1000, height: 700 });
  await narrow.evaluate(() => localStorage.setItem('corvane-layout', 'columns'));
  await narrow.reload();
  await narrow.getByText('LOCAL WORKBENCH').waitFor();
  assert.equal(await narrow.getByRole('button', { name: '요청과 응답을 나란히 보기' }).count(), 0);
  const { request, response } = await panes(narrow);
  assert.ok(response.top >= request.bottom - 1, 'above each other');
  await narrow.context().close();
});

test('a thousand requests: the rail draws only the rows in view, and the keyboard reaches the last one', async () => {
  const own = await startServe();
  try {
    for (let part = 0; part < 10; part++) {
      const commands = Array.from({ length: 100 }, (_, k) => {
        const i = part * 100 + k;
        return { type: 'add_request', args: { request: { name: `요청 ${String(i).padStart(4, '0')}`, method: 'GET', url: `${api.url}/json?i=${i}` } } };
      });
      await rpc(own, 'dispatch', { command: { type: 'batch', commands } });
    }
    const page = await openPage(browser, own);
    const rows = page.locator('.request-row');
    await rows.filter({ hasText: '요청 0000' }).waitFor();
    const drawn = await rows.count();
    assert.ok(drawn > 5 && drawn < 60, `rows drawn: ${drawn}`);
    await page.locator('.request-row[tabindex="0"]').focus();
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.locator('.request-row[aria-current="true"]', { hasText: '요청 0999' }).waitFor();
    assert.equal(await page.getByLabel('요청 이름').inputValue(), '요청 0999');
    assert.ok((await rows.count()) < 60);
    await page.context().close();
  } finally {
    await own.close();
  }
});
