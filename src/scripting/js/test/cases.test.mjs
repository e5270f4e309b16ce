// The shared table of pm cases, run under Node. pm_cases_test runs the same table through the script engine.
import test from 'node:test';
import assert from 'node:assert/strict';
import { run } from './harness.mjs';
import { table, contextOf, scriptOf, mismatches } from './cases.mjs';

for (const entry of table.cases) {
  test(entry.name, () => {
    const outcome = run(scriptOf(entry), contextOf(entry));
    const problems = mismatches(outcome, entry.expect);
    assert.equal(problems.length, 0, problems.join('\n'));
  });
}
