'use strict';
// What a tool's end says: its exit status first, then its error line.
const test = require('node:test');
const assert = require('node:assert/strict');
const { exitError } = require('../lib/errors');

// What Wine writes on standard error before the program's own output; the
// second line holds an error line that does not begin it.
const LAUNCHER_LINES = '0024:fixme:ole:CoInitializeSecurity stub\n0024:err:mmdevapi:init_driver no driver: error: none\n';
const USAGE = 'Usage: sonowatch --list\n       sonowatch [--category NAME] [--raw] [--source NAME] [--once] <endpoint-id>\n';

const cases = [
  { name: 'success, standard error ignored', status: 0, stderr: 'error: noise\n', error: undefined },
  {
    name: 'a system message with its code',
    status: 1, stderr: 'error: No such interface supported (0x80004002)\n',
    error: { kind: 'error', message: 'No such interface supported (0x80004002)', hresult: 0x80004002, exitCode: 1 },
  },
  {
    name: 'the code alone, where the system has no message',
    status: 1, stderr: 'error: 0x88890004\n',
    error: { kind: 'error', message: '0x88890004', hresult: 0x88890004 },
  },
  {
    name: 'a message of several lines keeps them all',
    status: 1, stderr: 'error: {Access Denied}\r\nA process has requested access to an object. (0xD0000022)\n',
    error: { kind: 'error', message: '{Access Denied}\r\nA process has requested access to an object. (0xD0000022)', hresult: 0xd0000022 },
  },
  {
    name: 'an error line without a code',
    status: 1, stderr: 'error: device guid not found {0.0.1.00000000}.{x}\n',
    error: { kind: 'error', message: 'device guid not found {0.0.1.00000000}.{x}', hresult: undefined },
  },
  {
    name: 'a code that does not end the text',
    status: 1, stderr: 'error: failed (0x80004002) twice\n',
    error: { kind: 'error', hresult: undefined },
  },
  {
    name: 'a code of fewer than eight digits',
    status: 1, stderr: 'error: 0x8000400\n',
    error: { kind: 'error', hresult: undefined },
  },
  { name: "sonoquery's usage", status: 1, stderr: 'Usage: sonoquery <device_guid>\n', error: { kind: 'usage', message: 'Usage: sonoquery <device_guid>' } },
  { name: 'status 1 without an error line', status: 1, stderr: '', error: { kind: 'protocol' } },
  {
    name: 'a usage error: its line, then the usage',
    status: 2, stderr: `error: unknown category loud\n${USAGE}`,
    error: { kind: 'usage', message: 'unknown category loud', hresult: undefined, exitCode: 2, stderr: `error: unknown category loud\n${USAGE}` },
  },
  // A launcher's own lines (Wine's) come before the tool's.
  {
    name: "a launcher's lines before the error line",
    status: 1, stderr: `${LAUNCHER_LINES}error: No such interface supported (0x80004002)\n`,
    error: { kind: 'error', message: 'No such interface supported (0x80004002)', hresult: 0x80004002, stderr: `${LAUNCHER_LINES}error: No such interface supported (0x80004002)\n` },
  },
  {
    name: "a launcher's lines before an error line of several lines",
    status: 1, stderr: `${LAUNCHER_LINES}error: {Access Denied}\r\nA process has requested access to an object. (0xD0000022)\r\n`,
    error: { kind: 'error', message: '{Access Denied}\r\nA process has requested access to an object. (0xD0000022)', hresult: 0xd0000022 },
  },
  {
    name: 'the last error line is the tool\'s',
    status: 1, stderr: `${LAUNCHER_LINES}error: a launcher's own\nerror: 0x88890004\n`,
    error: { kind: 'error', message: '0x88890004', hresult: 0x88890004 },
  },
  { name: "a launcher's lines alone", status: 1, stderr: LAUNCHER_LINES, error: { kind: 'protocol' } },
  {
    name: "a launcher's lines before sonoquery's usage",
    status: 1, stderr: `${LAUNCHER_LINES}Usage: sonoquery <device_guid>\r\n`,
    error: { kind: 'usage', message: 'Usage: sonoquery <device_guid>' },
  },
  {
    name: "a launcher's lines before a usage error",
    status: 2, stderr: `${LAUNCHER_LINES}error: unknown category loud\n${USAGE}`,
    error: { kind: 'usage', message: 'unknown category loud' },
  },
  {
    name: 'the fail-fast status of Windows',
    status: 0xc0000409, stderr: 'fatal: cannot write\n',
    error: { kind: 'fatal', message: 'sonowatch stopped with status 3221226505 (0xC0000409)', hresult: undefined, exitCode: 0xc0000409 },
  },
  { name: 'the fail-fast status as Wine gives it on Linux', status: 9, stderr: '', error: { kind: 'fatal', exitCode: 9 } },
  {
    name: 'a signal',
    status: null, signal: 'SIGKILL', stderr: '',
    error: { kind: 'fatal', message: 'sonowatch stopped by signal SIGKILL', exitCode: null, signal: 'SIGKILL' },
  },
];

test('the exit status decides the kind of error', () => {
  for (const { name, status, signal = null, stderr, error } of cases) {
    const actual = exitError('sonowatch', status, signal, stderr);
    if (error === undefined) {
      assert.equal(actual, undefined, name);
      continue;
    }
    assert.equal(actual.name, 'ToolError', name);
    assert.ok(actual instanceof Error, name);
    for (const [key, value] of Object.entries(error)) assert.deepEqual(actual[key], value, `${name}: ${key}`);
  }
});
