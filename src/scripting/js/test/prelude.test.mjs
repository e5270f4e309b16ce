// What only Node can see of the prelude: the global names it leaves behind, against a bare realm.
import test from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { run } from './harness.mjs';

test('the prelude leaves only its interface on the global object', () => {
  const bare = new Set(vm.runInContext('Object.getOwnPropertyNames(globalThis)', vm.createContext({})));
  const outcome = run('console.log(JSON.stringify(Object.getOwnPropertyNames(globalThis)));', { phase: 'post' });
  assert.equal(outcome.error, '');
  // A bare realm already has a `console` (V8's own); the prelude replaces it, as the logs of every case show.
  const added = JSON.parse(outcome.logs[0].message).filter((name) => !bare.has(name)).sort();
  assert.deepEqual(added, ['__kivSnapshot', 'atob', 'btoa', 'chai', 'pm', 'postman', 'require',
    'responseBody', 'responseCode', 'tests']);
});
