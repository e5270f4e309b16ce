// Runs the prelude under Node the way the sandbox runs it in the script engine: a fresh realm, the chai bundle
// evaluated first as "chai-4.5.0.js", then "pm-compatibility.js", then the user's code as "workspace-script.js".
// The natives are stand-ins that keep the sandbox's contract (shapes, limits, messages) but not its byte-exact
// clipping; scrubbing is a plain text replacement of private values, enough to see what the prelude registers.
import fs from 'node:fs';
import path from 'node:path';
import util from 'node:util';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '../../../..');
const chaiPath = path.join(repoRoot, 'tests/scripting/node_modules/chai/chai.js');
if (!fs.existsSync(chaiPath)) {
  throw new Error(`chai is missing at ${chaiPath}: run "npm ci --ignore-scripts" in tests/scripting`);
}
const chaiProgram = new vm.Script(fs.readFileSync(chaiPath, 'utf8'), { filename: 'chai-4.5.0.js' });
const preludeProgram = new vm.Script(fs.readFileSync(path.join(here, '..', 'pm-compatibility.js'), 'utf8'),
  { filename: 'pm-compatibility.js' });

const kMaxTests = 200;
const kMaxLogLines = 200;
const kMaxSendCalls = 10;
const kMaxPrivateValues = 2000;
const kMaxPrivateBytes = 1048576;

// The loopback stand-in for pm.sendRequest that the shared cases name as "echo": it answers 200 with the method,
// URL and headers it was given, and fails for any URL containing "fail".
export function echoHook(request) {
  if (String(request.url).includes('fail')) return { error: '추가 요청을 완료하지 못했습니다.' };
  return {
    response: {
      code: 200,
      status: 'OK',
      responseTime: 1,
      body: sortedJson({ method: request.method, url: request.url, headers: request.headers }),
      headers: [{ key: 'X-Echo', value: request.method }],
    },
  };
}

// JSON text with object keys in byte order, as the program's own writer produces.
export function sortedJson(value) {
  return JSON.stringify(value, (key, v) => {
    if (v === null || typeof v !== 'object' || Array.isArray(v)) return v;
    return Object.fromEntries(Object.keys(v).sort().map((k) => [k, v[k]]));
  });
}

function makeScrubber(initial) {
  const secrets = new Set(initial.filter((v) => v !== ''));
  function text(s) {
    if (typeof s !== 'string' || s === '') return s;
    if (secrets.has(s)) return '[REDACTED]';
    const forms = [];
    for (const secret of secrets) {
      if ([...secret].length > 3) forms.push(secret, encodeURIComponent(secret));
    }
    forms.sort((a, b) => b.length - a.length);
    let out = s;
    for (const form of forms) out = out.split(form).join('[REDACTED]');
    return out;
  }
  function walk(v) {
    if (typeof v === 'string') return text(v);
    if (Array.isArray(v)) return v.map(walk);
    if (v !== null && typeof v === 'object') {
      return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, walk(x)]));
    }
    return v;
  }
  return { secrets, text, walk };
}

// Runs code against context {phase, request, response, environment, collectionVariables, globals, variables,
// info, secrets (name -> value), send (request -> {response}|{error}, or absent)} and returns
// {tests, logs, changes, nextRequest, nextRequestSet, error}, with tests and logs in the sandbox's record shapes.
export function run(code, context = {}) {
  const result = { tests: [], logs: [], changes: undefined, nextRequest: null, nextRequestSet: false, error: '' };
  const scrub = makeScrubber(Object.values(context.secrets || {}));
  const input = {};
  for (const key of ['phase', 'request', 'response', 'environment', 'collectionVariables', 'globals', 'variables',
    'info']) {
    if (context[key] !== undefined) input[key] = context[key];
  }
  let sendCalls = 0;
  const sandbox = {};
  const realm = vm.createContext(sandbox, { microtaskMode: 'afterEvaluate' });
  const RealmTypeError = vm.runInContext('TypeError', realm);

  // The sandbox writes the input with the program's JSON writer, object members in byte order.
  sandbox.__kivInput = sortedJson(input);
  sandbox.__kivSecret = (value) => {
    const text = String(value);
    if (text === '' || scrub.secrets.has(text)) return undefined;
    if (scrub.secrets.size >= kMaxPrivateValues || Buffer.byteLength(text) > kMaxPrivateBytes) {
      throw new RealmTypeError('개인 비밀값 크기 제한을 초과했습니다');
    }
    scrub.secrets.add(text);
    return undefined;
  };
  sandbox.__kivLog = (level, listJson) => {
    if (result.logs.length >= kMaxLogLines) return undefined;
    let values;
    try {
      values = JSON.parse(listJson);
    } catch {
      values = null;
    }
    if (!Array.isArray(values)) throw new RealmTypeError('로그 값을 확인하세요');
    const message = values.map((v) => (typeof v === 'string' ? v : sortedJson(v))).join(' ');
    result.logs.push({ level: String(level), message });
    return undefined;
  };
  sandbox.__kivTest = (testJson) => {
    if (result.tests.length >= kMaxTests) throw new RealmTypeError('스크립트 검사는 최대 200개입니다');
    const parsed = JSON.parse(testJson);
    const record = { name: parsed.name, passed: parsed.passed };
    if (parsed.skipped) record.skipped = true;
    if (parsed.error) record.error = parsed.error;
    if (parsed.expected !== undefined) record.expected = parsed.expected;
    if (parsed.actual !== undefined) record.actual = parsed.actual;
    result.tests.push(record);
    return undefined;
  };
  sandbox.__kivSend = (requestJson) => {
    if (!context.send) {
      return JSON.stringify({ compatibility: 'pm.sendRequest (호출자가 네트워크 훅을 제공하지 않았습니다)' });
    }
    sendCalls += 1;
    if (sendCalls > kMaxSendCalls) return JSON.stringify({ compatibility: 'pm.sendRequest (최대 10회)' });
    return JSON.stringify(context.send(JSON.parse(requestJson)));
  };

  try {
    chaiProgram.runInContext(realm);
    preludeProgram.runInContext(realm);
    const completion = new vm.Script(code, { filename: 'workspace-script.js' }).runInContext(realm);
    // The realm's promise jobs ran when the evaluation ended, so a promise still pending now never settles.
    if (util.types.isPromise(completion) && util.inspect(completion, { depth: 0 }).includes('<pending>')) {
      throw new Error('CompatibilityError: 완료되지 않은 비동기 스크립트는 지원하지 않습니다');
    }
    const snapshot = JSON.parse(sandbox.__kivSnapshot());
    result.nextRequest = snapshot.nextRequest;
    result.nextRequestSet = snapshot.nextRequestSet;
    delete snapshot.nextRequest;
    delete snapshot.nextRequestSet;
    result.changes = snapshot;
  } catch (error) {
    const message = error !== null && typeof error === 'object' && 'message' in error ? error.message : String(error);
    result.error = scrub.text(`스크립트 오류: ${message}`);
  }
  for (const log of result.logs) log.message = scrub.text(log.message);
  for (const test of result.tests) {
    test.name = scrub.text(test.name);
    if (test.error) test.error = scrub.text(test.error);
    if (test.expected !== undefined) test.expected = scrub.walk(test.expected);
    if (test.actual !== undefined) test.actual = scrub.walk(test.actual);
  }
  if (typeof result.nextRequest === 'string') result.nextRequest = scrub.text(result.nextRequest);
  result.secrets = scrub.secrets;
  return result;
}
