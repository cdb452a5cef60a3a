// The package as applications load it: by `import` and by `require`, at the
// version of the executables.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import * as imported from 'sonoquery';
import importedDefault from 'sonoquery';

const require = createRequire(import.meta.url);
const API = ['ToolError', 'configure', 'listEndpoints', 'query', 'queryEndpoints', 'queryStream', 'report', 'watch', 'watchEndpoints'];

test('import and require give the same functions and the same error class', () => {
  const required = require('sonoquery');
  assert.deepEqual(Object.keys(required).sort(), API);
  for (const name of API) {
    assert.equal(typeof imported[name], 'function', name);
    assert.equal(imported[name], required[name], name);
    assert.equal(importedDefault[name], required[name], name);
  }
});

test("the package's version is the CMake project's", () => {
  const cmake = readFileSync(new URL('../../CMakeLists.txt', import.meta.url), 'utf8');
  const version = /^project\(sonoquery VERSION ([0-9.]+)/m.exec(cmake)[1];
  assert.equal(require('sonoquery/package.json').version, version);
});
