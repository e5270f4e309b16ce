// One curl command line (as browsers' "copy as cURL" and API docs write it)
// as a workspace with one request. The line is split into words the way a
// POSIX shell would, without running or expanding anything; anything that
// would make it more than one command is refused.
import type { Pair, Workspace } from '../rpc/types';
import type { ImportContext } from './types';
import { fail, formPairs, headerLine, METHODS, newRequest, newWorkspace, splitUrl } from './shared';

const NOT_SINGLE = '하나의 cURL 요청만 가져올 수 있습니다. 셸 명령과 리다이렉션은 지원하지 않습니다.';
const UNCLOSED = 'cURL의 따옴표를 확인하세요.';
const NAME = '가져온 cURL 요청';

const C_ESCAPES: Record<string, string> = {
  a: '\x07', b: '\b', e: '\x1b', E: '\x1b', f: '\f', n: '\n', r: '\r', t: '\t', v: '\v',
  '\\': '\\', "'": "'", '"': '"', '?': '?',
};

// The words of a command line. Single quotes keep everything; $'…' reads the
// shell's C-style escapes (browsers write bodies with line breaks this way);
// inside double quotes a backslash escapes $ ` " \ and drops a line break;
// outside quotes a backslash escapes the next character and continues the
// line before a line break.
export function shellWords(line: string): string[] {
  const words: string[] = [];
  let word = '';
  let inWord = false;
  const n = line.length;
  for (let i = 0; i < n; i++) {
    const c = line[i];
    if (c === ' ' || c === '\t' || c === '\n' || c === '\r') {
      if (inWord) words.push(word);
      word = '';
      inWord = false;
      continue;
    }
    inWord = true;
    if (c === "'") {
      const end = line.indexOf("'", i + 1);
      if (end < 0) fail(UNCLOSED);
      word += line.slice(i + 1, end);
      i = end;
    } else if (c === '$' && line[i + 1] === "'") {
      let j = i + 2;
      for (;; j++) {
        if (j >= n) fail(UNCLOSED);
        const d = line[j];
        if (d === "'") break;
        if (d !== '\\') {
          word += d;
          continue;
        }
        const e = line[j + 1] ?? '';
        const hex = (digits: number) => {
          const m = new RegExp(`^[0-9a-fA-F]{1,${digits}}`).exec(line.slice(j + 2));
          return m ? m[0] : '';
        };
        if (e === 'x' && hex(2)) {
          const h = hex(2);
          word += String.fromCharCode(parseInt(h, 16));
          j += 1 + h.length;
        } else if ((e === 'u' || e === 'U') && hex(e === 'u' ? 4 : 8)) {
          const h = hex(e === 'u' ? 4 : 8);
          word += String.fromCodePoint(Math.min(parseInt(h, 16), 0x10ffff));
          j += 1 + h.length;
        } else if (e in C_ESCAPES) {
          word += C_ESCAPES[e];
          j++;
        } else {
          word += '\\' + e;
          j++;
        }
      }
      i = j;
    } else if (c === '"') {
      let j = i + 1;
      for (;; j++) {
        if (j >= n) fail(UNCLOSED);
        const d = line[j];
        if (d === '"') break;
        if (d === '\\') {
          const e = line[j + 1];
          if (e === '\n') {
            j++;
          } else if (e === '\r' && line[j + 2] === '\n') {
            j += 2;
          } else if (e === '$' || e === '`' || e === '"' || e === '\\') {
            word += e;
            j++;
          } else {
            word += d;
          }
          continue;
        }
        word += d;
      }
      i = j;
    } else if (c === '\\') {
      const e = line[i + 1];
      if (e === '\n' || (e === '\r' && line[i + 2] === '\n')) {
        // A continued line: no character, and a word break only if spacing follows.
        i += e === '\n' ? 1 : 2;
        inWord = word !== '';
      } else if (e !== undefined) {
        word += e;
        i++;
      }
    } else if (';|<>`'.includes(c) || (c === '&' && line[i + 1] === '&') || (c === '$' && line[i + 1] === '(')) {
      fail(NOT_SINGLE);
    } else {
      word += c;
    }
  }
  if (inWord) words.push(word);
  return words;
}

type DataKind = 'data' | 'raw' | 'binary' | 'urlencode';

const DATA_OPTIONS: Record<string, DataKind> = {
  '-d': 'data', '--data': 'data', '--data-ascii': 'data', '--data-raw': 'raw', '--data-binary': 'binary',
  '--data-urlencode': 'urlencode',
};
const IGNORED = new Set([
  '-s', '--silent', '-S', '--show-error', '--compressed', '-v', '--verbose', '-i', '--include',
  // Output and transport choices with no bearing on the request itself.
  '-f', '--fail', '--fail-with-body', '-g', '--globoff', '--http1.1', '--http2',
]);
const KEPT_ASIDE = new Set([
  '-F', '--form', '--form-string', '-o', '--output', '--proxy', '-x', '--cert', '--key', '--cacert', '--resolve',
  '--connect-timeout',
]);
// Short options that take a value, written attached ("-XPOST") or as the next word.
const SHORT_WITH_VALUE = new Set(['X', 'H', 'd', 'u', 'm', 'b', 'F', 'o', 'x']);
const SHORT_FLAGS = new Set(['s', 'S', 'v', 'i', 'f', 'g', 'G', 'I', 'L', 'k']);

// Splits clustered short options ("-sSL", "-XPOST", "-sX", "-HAccept: x")
// into separate words; long options and values pass through.
function expandOptions(words: string[]): { word: string; index: number }[] {
  const out: { word: string; index: number }[] = [];
  words.forEach((word, index) => {
    if (!/^-[A-Za-z]/.test(word) || word.length === 2) {
      out.push({ word, index });
      return;
    }
    const letters = word.slice(1);
    const cluster: { word: string; index: number }[] = [];
    for (let k = 0; k < letters.length; k++) {
      const letter = letters[k];
      if (SHORT_WITH_VALUE.has(letter)) {
        cluster.push({ word: '-' + letter, index });
        if (k + 1 < letters.length) cluster.push({ word: letters.slice(k + 1), index });
        break;
      }
      if (!SHORT_FLAGS.has(letter)) {
        out.push({ word, index });
        return;
      }
      cluster.push({ word: '-' + letter, index });
    }
    out.push(...cluster);
  });
  return out;
}

export function convertCurl(text: string, context: ImportContext, name: string): Workspace {
  const argv = shellWords(text);
  if (argv.length === 0 || !/^curl(\.exe)?$/i.test(argv[0])) fail('curl로 시작하는 단일 요청을 입력하세요.');
  const words = expandOptions(argv.slice(1)).map((w) => ({ ...w, index: w.index + 1 }));

  let method = '';
  let url: string | null = null;
  let get = false;
  let head = false;
  let follow = false;
  let timeout = 30000;
  const headers: Pair[] = [];
  const parts: { kind: DataKind; text: string }[] = [];
  let auth: { type: string; [key: string]: string } = { type: 'none' };

  for (let k = 0; k < words.length; k++) {
    const { word, index } = words[k];
    const path = `curl/argv[${index}]`;
    let option = word;
    let attached: string | null = null;
    if (word.startsWith('--') && word.includes('=')) {
      option = word.slice(0, word.indexOf('='));
      attached = word.slice(word.indexOf('=') + 1);
    }
    const value = (): string => {
      if (attached !== null) return attached;
      if (k + 1 >= words.length) fail('cURL 옵션 값이 없습니다.');
      return words[++k].word;
    };
    if (!option.startsWith('-') || option === '-') {
      if (url !== null) fail('여러 URL을 한 요청으로 가져올 수 없습니다.');
      url = word;
      continue;
    }
    if (option === '-X' || option === '--request') method = value().toUpperCase();
    else if (option === '-H' || option === '--header') {
      const header = headerLine(value().trim());
      if (header) headers.push(header);
      else context.issue(path, '이름과 값으로 나눌 수 없는 헤더를 생략했습니다.');
    } else if (option in DATA_OPTIONS) {
      const kind = DATA_OPTIONS[option];
      const data = value();
      if (data.startsWith('@') && kind !== 'raw') {
        context.issue(path, '로컬 파일 본문은 읽지 않았습니다. 개인 원본을 확인하고 본문을 지정하세요.');
      } else {
        parts.push({ kind, text: data });
      }
    } else if (option === '-u' || option === '--user') {
      const user = value();
      const colon = user.indexOf(':');
      auth = { type: 'basic', username: colon < 0 ? user : user.slice(0, colon), password: colon < 0 ? '' : user.slice(colon + 1) };
    } else if (option === '--oauth2-bearer') auth = { type: 'bearer', token: value() };
    else if (option === '--url') {
      if (url !== null) fail('여러 URL을 한 요청으로 가져올 수 없습니다.');
      url = value();
    } else if (option === '-G' || option === '--get') get = true;
    else if (option === '-I' || option === '--head') head = true;
    else if (option === '-L' || option === '--location') follow = true;
    else if (option === '-m' || option === '--max-time') {
      const seconds = Number(value());
      const ms = Math.round(seconds * 1000);
      if (!Number.isFinite(ms) || ms < 100 || ms > 300000) fail('cURL 제한 시간은 0.1~300초 사이여야 합니다.');
      timeout = ms;
    } else if (option === '-b' || option === '--cookie') {
      const cookie = value();
      if (!cookie.includes('=')) {
        context.issue(path, '쿠키 파일은 읽지 않았습니다.');
      } else {
        const existing = headers.find((h) => h.key.toLowerCase() === 'cookie');
        if (existing) existing.value = `${existing.value}; ${cookie}`;
        else headers.push({ key: 'Cookie', value: cookie, enabled: true });
      }
    } else if (IGNORED.has(option)) {
      // No effect on the request.
    } else if (KEPT_ASIDE.has(option)) {
      value();
      context.issue(path, '이 cURL 옵션은 적용하지 않고 개인 원본에 보관했습니다.');
    } else if (option === '-k' || option === '--insecure') {
      context.issue(path, 'TLS 검증을 끄는 옵션은 적용하지 않았습니다.');
    } else {
      fail('지원하지 않는 cURL 옵션이 있습니다. 개인 원본의 옵션을 확인하세요.');
    }
  }

  if (url === null || !/^(?:https?:\/\/|\{\{)/i.test(url)) fail('HTTP(S) cURL 주소를 확인하세요.');
  const split = splitUrl(url);
  const query = split.query;

  const bodyText = parts.map((p) => p.text).join('&');
  const fields: Pair[] = [];
  for (const part of parts) {
    if (part.kind === 'urlencode') {
      const eq = part.text.indexOf('=');
      fields.push({ key: eq < 0 ? part.text : part.text.slice(0, eq), value: eq < 0 ? '' : part.text.slice(eq + 1), enabled: true });
    } else {
      fields.push(...formPairs(part.text));
    }
  }
  const contentType = headers.find((h) => h.key.toLowerCase() === 'content-type')?.value ?? null;
  const mediaType = contentType?.split(';')[0].trim().toLowerCase() ?? '';

  const request = newRequest(context, {
    name: NAME,
    url: split.url,
    settings: { timeout, followRedirects: follow },
    auth,
  });
  if (get) {
    query.push(...fields);
    method = method || (head ? 'HEAD' : 'GET');
  } else {
    method = method || (head ? 'HEAD' : parts.length > 0 ? 'POST' : 'GET');
    if (parts.length > 0) {
      const noRaw = parts.every((p) => p.kind !== 'raw' && p.kind !== 'binary');
      const formLike = parts.every((p) => p.kind === 'urlencode') || (contentType === null && parts.every((p) => p.kind === 'urlencode' || p.text.includes('=')));
      if (mediaType.includes('json')) {
        request.body = { ...request.body, mode: 'json', text: bodyText };
      } else if ((noRaw && formLike) || mediaType === 'application/x-www-form-urlencoded') {
        request.body = { ...request.body, mode: 'urlencoded', fields };
      } else {
        request.body = { ...request.body, mode: 'text', text: bodyText };
        if (contentType === null) headers.push({ key: 'Content-Type', value: 'application/x-www-form-urlencoded', enabled: true });
      }
    }
  }
  if (!METHODS.includes(method)) fail('지원하지 않는 cURL HTTP 메서드입니다.');
  request.method = method;
  request.query = query;
  request.headers = headers;

  const workspace = newWorkspace(context, name || NAME);
  workspace.requests.push(request);
  return workspace;
}
