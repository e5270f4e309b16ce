// Reads the shared table of pm cases (cases.json) and checks one case's outcome against its expectations. The
// engine-side test applies the same rules; cases.json's "about" states them.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { echoHook } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const table = JSON.parse(fs.readFileSync(path.join(here, 'cases.json'), 'utf8'));

// The run context of a case: the defaults with the case's input laid over them member by member.
export function contextOf(entry) {
  const context = { ...structuredClone(table.defaults), ...structuredClone(entry.input || {}) };
  context.phase = entry.phase;
  if (entry.secrets) context.secrets = entry.secrets;
  if (entry.send === 'echo') context.send = echoHook;
  return context;
}

export function scriptOf(entry) {
  return Array.isArray(entry.script) ? entry.script.join('\n') : entry.script;
}

// JSON values are equal regardless of object member order.
export function sameJson(a, b) {
  if (Array.isArray(a) || Array.isArray(b)) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((x, i) => sameJson(x, b[i]));
  }
  if (a !== null && b !== null && typeof a === 'object' && typeof b === 'object') {
    const keys = Object.keys(a);
    return keys.length === Object.keys(b).length && keys.every((k) => Object.hasOwn(b, k) && sameJson(a[k], b[k]));
  }
  return a === b;
}

// Returns the list of mismatches between an outcome {tests, logs, changes, nextRequest, nextRequestSet, error}
// and a case's expectations; empty when the case holds.
export function mismatches(outcome, expect) {
  const problems = [];
  const differ = (what, actual, expected) => problems.push(
    `${what}:\n  actual   ${JSON.stringify(actual)}\n  expected ${JSON.stringify(expected)}`);
  if (expect.error === undefined) {
    if (outcome.error) differ('error', outcome.error, '');
  } else if (!outcome.error.includes(expect.error)) {
    differ('error', outcome.error, `… ${expect.error} …`);
  }
  for (const key of ['tests', 'logs', 'nextRequest', 'nextRequestSet']) {
    if (expect[key] !== undefined && !sameJson(outcome[key], expect[key])) differ(key, outcome[key], expect[key]);
  }
  for (const [store, expected] of Object.entries(expect.changes || {})) {
    const actual = outcome.changes ? outcome.changes[store] : undefined;
    if (store !== 'request') {
      if (!sameJson(actual, expected)) differ(`changes.${store}`, actual, expected);
      continue;
    }
    for (const [member, value] of Object.entries(expected)) {
      const got = actual ? actual[member] : undefined;
      if (!sameJson(got, value)) differ(`changes.request.${member}`, got, value);
    }
  }
  return problems;
}
