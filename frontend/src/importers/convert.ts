// Recognises the pasted or picked text and converts it into an import result:
// size and emptiness, cURL, JSON, then YAML; the format's converter; secret
// separation; the page's workspace check.
import { parseDocument } from 'yaml';
import type { Workspace } from '../rpc/types';
import { checkWorkspace } from '../workspace/checkWorkspace';
import { convertCorvane } from './corvane';
import { convertCurl } from './curlImport';
import { convertOpenApi } from './openapi';
import { convertPostman, convertPostmanEnvironment } from './postman';
import { separateSecrets } from './secrets';
import { createContext, cutChars, fail, isObject } from './shared';
import type { Obj } from './shared';
import { MAX_LIST_ITEMS, MAX_NAME_CHARS } from './types';
import type { ConvertOptions, ImportFormat, ImportResult } from './types';

const MAX_INPUT_BYTES = 33_554_432;
const DEFAULT_NAME = 'Imported collection';
const MAX_YAML_ALIASES = 20;

function utf8Length(text: string): number {
  // Cheap bounds first: every UTF-16 unit is 1 to 3 bytes.
  if (text.length * 3 <= MAX_INPUT_BYTES) return text.length;
  if (text.length > MAX_INPUT_BYTES) return text.length;
  return new TextEncoder().encode(text).length;
}

// YAML 1.2 with the core schema: unique keys, at most 20 alias expansions,
// and any error or warning (an unresolved tag among them) refuses the text.
function parseYaml(text: string): unknown {
  const doc = parseDocument(text, { schema: 'core', uniqueKeys: true, version: '1.2', prettyErrors: false });
  if (doc.errors.length > 0 || doc.warnings.length > 0) return undefined;
  // The reader counts the anchored node itself as one use.
  return doc.toJS({ maxAliasCount: MAX_YAML_ALIASES + 1 });
}

function parse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    // Not JSON: YAML is tried next.
  }
  let value: unknown;
  try {
    value = parseYaml(text);
  } catch {
    value = undefined;
  }
  if (value === undefined) fail('JSON·YAML 또는 cURL 자료를 확인하세요.');
  return value;
}

function recognise(doc: Obj): Exclude<ImportFormat, 'curl'> {
  const openapi = doc.openapi;
  if ((typeof openapi === 'string' && /^3\.[01]\./.test(openapi)) || doc.swagger === '2.0') return 'openapi';
  if (doc.schema === 1 && Array.isArray(doc.requests)) return 'corvane';
  if ((isObject(doc.collection) && isObject(doc.collection.info)) || (isObject(doc.info) && Array.isArray(doc.item))) {
    return 'postman';
  }
  if (Array.isArray(doc.values) && (doc._postman_variable_scope === 'environment' || typeof doc.name === 'string')) {
    return 'postman-environment';
  }
  fail('지원하는 Corvane 또는 Postman 컬렉션/환경 형식이 아닙니다.');
}

const CONVERTERS: Record<Exclude<ImportFormat, 'curl'>, (doc: Obj, context: ReturnType<typeof createContext>, name: string) => Workspace> = {
  openapi: convertOpenApi,
  corvane: convertCorvane,
  postman: convertPostman,
  'postman-environment': convertPostmanEnvironment,
};

// The given text as an import result, or a thrown Error with the message to
// show. `options.name` is the file name (default "Imported collection");
// `options.format` "curl" forces the cURL reader.
export function convertImport(text: string, options: ConvertOptions = {}): ImportResult {
  if (utf8Length(text) > MAX_INPUT_BYTES) fail('가져올 자료는 최대 32MB의 텍스트여야 합니다.');
  const body = text.replace(/^\uFEFF/, '').trim();
  if (body === '') fail('가져올 자료가 비어 있습니다.');
  const sourceName = cutChars(options.name?.trim() || DEFAULT_NAME, MAX_NAME_CHARS);
  const context = createContext(options.newId);

  let format: ImportFormat;
  let workspace: Workspace;
  if (options.format === 'curl' || /^curl(\.exe)?\s/i.test(body)) {
    format = 'curl';
    workspace = convertCurl(body, context, options.name?.trim() ?? '');
  } else {
    const doc = parse(body);
    if (!isObject(doc)) fail('컬렉션 형식을 확인하세요.');
    const recognised = recognise(doc);
    format = recognised;
    workspace = CONVERTERS[recognised](doc, context, options.name?.trim() ?? '');
  }
  workspace.scriptsEnabled = false;

  const secrets = separateSecrets(workspace, context);
  // The core takes at most 2000 private values with one import; say so in the
  // preview rather than after it.
  if (secrets.length > MAX_LIST_ITEMS) fail('개인 비밀값은 한 번에 2000개까지 가져올 수 있습니다. 원본을 나누어 가져오세요.');
  checkWorkspace(workspace);
  const result: ImportResult = {
    workspace,
    report: { format, sourceName, converted: workspace.requests.length, issues: context.issues },
    secrets,
    source: { format, name: sourceName, text },
  };
  if (importMethod(result) === 'import_environments' && format !== 'postman-environment') {
    context.issue('workspace', '요청이 없어 환경만 현재 작업공간에 추가합니다. 작업공간 이름과 ID는 가져오지 않았습니다.');
  }
  return result;
}

// How the page hands a result to the core. Environments alone (no request,
// folder or global, at least one environment) are added to the open workspace
// with `import_environments`, whose secrets then all carry an environment
// scope; anything else replaces the workspace with `import_workspace`, so
// globals and their private values are never dropped.
export function importMethod(result: ImportResult): 'import_environments' | 'import_workspace' {
  const ws = result.workspace;
  const environmentsOnly =
    ws.requests.length === 0 && ws.folders.length === 0 && ws.globals.length === 0 && ws.environments.length > 0 &&
    result.secrets.every((secret) => secret.scope);
  return environmentsOnly ? 'import_environments' : 'import_workspace';
}

// The method and parameters of the core call for `result` (see importMethod).
export function importCall(result: ImportResult):
  | { method: 'import_environments'; params: { environments: Workspace['environments']; secrets: ImportResult['secrets']; source: ImportResult['source'] } }
  | { method: 'import_workspace'; params: { workspace: Workspace; report: ImportResult['report']; secrets: ImportResult['secrets']; source: ImportResult['source']; discardChanges: true } } {
  if (importMethod(result) === 'import_environments') {
    return {
      method: 'import_environments',
      params: { environments: result.workspace.environments, secrets: result.secrets, source: result.source },
    };
  }
  return {
    method: 'import_workspace',
    params: { workspace: result.workspace, report: result.report, secrets: result.secrets, source: result.source, discardChanges: true },
  };
}
