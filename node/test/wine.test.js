'use strict';
// The package with the Windows executables under Wine (launcher `wine`), in a
// prefix of its own whose default ALSA device is the null device: Wine's
// Core Audio then offers one capture endpoint, "In: default", and has no
// effects manager.
//
//   WINE=wine WINESERVER=wineserver SONOQUERY_EXE=.../sonoquery.exe SONOWATCH_EXE=.../sonowatch.exe \
//     node --test node/test/wine.test.js
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const sonoquery = require('../lib/index');

const { WINE, WINESERVER, SONOQUERY_EXE, SONOWATCH_EXE } = process.env;
if (!WINE || !WINESERVER || !SONOQUERY_EXE || !SONOWATCH_EXE) {
  throw new Error('set WINE, WINESERVER, SONOQUERY_EXE and SONOWATCH_EXE');
}
const E_NOINTERFACE = 0x80004002;
const ASOUNDRC = 'pcm.!default {\n    type null\n    hint {\n        show on\n        description "Null capture device"\n    }\n}\n';
const WINE_TIMEOUT = { timeout: 300000 };

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'sonoquery-node-wine-'));
let runs = 0;

// The prefix's own programs, with Wine's output in files: Wine's background
// processes outlive them and would hold pipes open.
function run(program, ...args) {
  runs += 1;
  const log = path.join(root, `wine${runs}.out`);
  const out = fs.openSync(log, 'w');
  try {
    return { ...spawnSync(program, args, { stdio: ['ignore', out, out], timeout: 240000 }), log };
  } finally {
    fs.closeSync(out);
  }
}

// A set-up step of the prefix, tried once more when it fails: on a loaded
// machine Wine now and then fails to bring a program up. A second failure
// says what Wine wrote.
function wine(program, ...args) {
  let result = run(program, ...args);
  if (result.status !== 0) result = run(program, ...args);
  if (result.status !== 0) {
    const output = fs.readFileSync(result.log, 'utf8').slice(-2000);
    throw new Error(`${program} ${args.join(' ')} failed: ${result.status} ${result.error ?? ''}\n${output}`);
  }
}

before(() => {
  const home = path.join(root, 'home');
  fs.mkdirSync(home);
  fs.writeFileSync(path.join(home, '.asoundrc'), ASOUNDRC);
  // The calls' processes inherit this environment.
  delete process.env.DISPLAY;
  delete process.env.WAYLAND_DISPLAY;
  Object.assign(process.env, {
    HOME: home,
    WINEPREFIX: path.join(root, 'prefix'),
    WINEDEBUG: '-all',
    WINEDLLOVERRIDES: 'mscoree,mshtml=',
    LANG: 'C.UTF-8',
  });
  // A server that stays up keeps the prefix's background processes from
  // starting again with a call's pipes.
  fs.mkdirSync(process.env.WINEPREFIX);
  wine(WINESERVER, '-p');
  wine(WINE, 'wineboot', '-i');
  wine(WINE, 'reg', 'add', 'HKCU\\Software\\Wine\\Drivers', '/v', 'Audio', '/d', 'alsa', '/f');
  sonoquery.configure({ launcher: [WINE], executables: { sonoquery: SONOQUERY_EXE, sonowatch: SONOWATCH_EXE }, timeout: 120000 });
}, WINE_TIMEOUT);

after(() => {
  try {
    run(WINESERVER, '-k');
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test("listEndpoints shows Wine's capture endpoint; its queries end at the effects manager", WINE_TIMEOUT, async () => {
  const endpoints = await sonoquery.listEndpoints();
  assert.equal(endpoints.length, 1, JSON.stringify(endpoints));
  assert.deepEqual([endpoints[0].name, endpoints[0].default_for], ['In: default', ['console', 'multimedia', 'communications']]);
  const error = { name: 'ToolError', kind: 'error', hresult: E_NOINTERFACE, exitCode: 1, message: /(^|\()0x80004002\)?$/ };
  await assert.rejects(sonoquery.queryStream(endpoints[0].id, { category: 'communications' }), error);
  await assert.rejects(sonoquery.query(endpoints[0].id), error);
});
