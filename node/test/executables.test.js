'use strict';
// Which program a call starts.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { commandLine, unpackedPath } = require('../lib/executables');
const sonoquery = require('../lib/index');

test('a path inside an Electron archive becomes the unpacked one', () => {
  const cases = [
    ['C:\\app\\resources\\app.asar\\node_modules\\sonoquery\\bin\\win32-x64\\sonoquery.exe',
      'C:\\app\\resources\\app.asar.unpacked\\node_modules\\sonoquery\\bin\\win32-x64\\sonoquery.exe'],
    ['/opt/app/resources/app.asar/node_modules/sonoquery/bin/win32-x64/sonowatch.exe',
      '/opt/app/resources/app.asar.unpacked/node_modules/sonoquery/bin/win32-x64/sonowatch.exe'],
    ['C:\\app\\resources\\other.asar\\sonoquery.exe', 'C:\\app\\resources\\other.asar.unpacked\\sonoquery.exe'],
    // Already unpacked, or not an archive at all: unchanged.
    ['C:\\app\\resources\\app.asar.unpacked\\sonoquery.exe', 'C:\\app\\resources\\app.asar.unpacked\\sonoquery.exe'],
    ['C:\\tools\\my.asarx\\sonoquery.exe', 'C:\\tools\\my.asarx\\sonoquery.exe'],
    ['C:\\tools\\sonoquery.asar', 'C:\\tools\\sonoquery.asar'],
    ['/usr/lib/node_modules/sonoquery/bin/win32-x64/sonoquery.exe', '/usr/lib/node_modules/sonoquery/bin/win32-x64/sonoquery.exe'],
  ];
  for (const [packed, unpacked] of cases) assert.equal(unpackedPath(packed), unpacked, packed);
});

test('the launcher comes first, then the executable, then the arguments', () => {
  const settings = { launcher: ['wine', '--x'], executables: { sonowatch: 'C:\\sonowatch.exe' } };
  assert.deepEqual(commandLine('sonowatch', ['--list'], settings), { command: 'wine', args: ['--x', 'C:\\sonowatch.exe', '--list'] });
  assert.deepEqual(commandLine('sonoquery', ['id'], { executables: { sonoquery: '/bin/q' } }), { command: '/bin/q', args: ['id'] });
});

test("with a launcher, the package's own Windows executables are the default", () => {
  const { args } = commandLine('sonoquery', ['id'], { launcher: ['wine'], executables: {} });
  assert.deepEqual(args, [path.join(__dirname, '..', 'bin', 'win32-x64', 'sonoquery.exe'), 'id']);
});

test('without executables for the platform a call rejects with a spawn error that says so', { skip: process.platform === 'win32' }, async () => {
  const error = { name: 'ToolError', kind: 'spawn', message: /no sonowatch executable for .*executables\.sonowatch/ };
  await assert.rejects(sonoquery.listEndpoints(), error);
  const watcher = sonoquery.watch('id');
  await assert.rejects(watcher[Symbol.asyncIterator]().next(), error);
});
