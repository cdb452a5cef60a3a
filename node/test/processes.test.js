'use strict';
// The package with the Linux builds of the tools, real processes on the demo
// endpoints of their simulated Windows; where a real tool cannot misbehave,
// test/fixtures/tool.js stands in for it through the launcher.
//
//   SONOQUERY_EXE=build/linux/sonoquery/sonoquery SONOWATCH_EXE=build/linux/sonowatch/sonowatch \
//     node --test node/test/processes.test.js
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const sonoquery = require('../lib/index');

const { SONOQUERY_EXE, SONOWATCH_EXE } = process.env;
if (!SONOQUERY_EXE || !SONOWATCH_EXE) throw new Error('set SONOQUERY_EXE and SONOWATCH_EXE to the Linux builds');

// The demo endpoints, as the tables of docs/demo.md give them.
const ARRAY = '{0.0.1.00000000}.{8d3c4a7e-2b1f-4e6a-9c0d-5f7e8a9b1c2d}';
const HEADSET = '{0.0.1.00000000}.{3f9e1b2c-7a4d-4c8e-b6f1-0d2e3a4b5c6d}';
const USB = '{0.0.1.00000000}.{c41a7d93-5e2b-4f80-a1c6-9b8d7e6f5a43}';
const LINE_IN = '{0.0.1.00000000}.{e7b2f5a1-0c3d-4b9e-8f6a-2d1c4e5b7a90}';
const E_NOINTERFACE = 0x80004002;
const AEC = '6F64ADBE-8211-11E2-8C70-2C27D7F001FA';
const AGC = '6F64ADC0-8211-11E2-8C70-2C27D7F001FA';

// The sanitized builds start slowly on a busy machine.
const SLOW = { timeout: 60000 };
// Ends a watch that waits for a line that never comes, so that no child outlives the test.
const GUARD = () => AbortSignal.timeout(30000);
sonoquery.configure({ executables: { sonoquery: SONOQUERY_EXE, sonowatch: SONOWATCH_EXE }, timeout: 60000 });

const FAKE = path.join(__dirname, 'fixtures', 'tool.js');
const fake = (scenario) => ({
  launcher: [process.execPath, FAKE],
  executables: { sonoquery: scenario, sonowatch: scenario },
});

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'sonoquery-node-'));
after(() => fs.rmSync(scratch, { recursive: true, force: true }));

// Not events.once, which would listen for 'error' too.
const next = (watcher, event) => new Promise((resolve) => watcher.once(event, (...args) => resolve(args)));

function assertGone(pid) {
  assert.throws(() => process.kill(pid, 0), { code: 'ESRCH' }, `process ${pid} is still there`);
}

// A watch's events in order, until 'close'.
async function eventsOf(watcher, onLine = () => {}, event = 'effects') {
  const events = [];
  watcher.on(event, (line) => {
    events.push([event, line]);
    onLine(line, events);
  });
  watcher.on('error', (error) => events.push(['error', error]));
  const [exitCode, signal] = await next(watcher, 'close');
  watcher.on('close', () => events.push(['close again']));
  events.push(['close', exitCode, signal]);
  return events;
}

test('query gives the report of an endpoint', SLOW, async () => {
  assert.deepEqual(await sonoquery.query(ARRAY), { active: ['aec', 'noise_suppression'], available: ['aec', 'noise_suppression', 'agc'] });
  assert.deepEqual(await sonoquery.query(HEADSET), { active: [], available: [] });
});

// The demo's endpoints with their facts, and after the communications
// default moved to the headset.
const ENDPOINTS = [
  { id: ARRAY, name: 'Microphone Array (Demo Audio)', default_for: ['console', 'multimedia', 'communications'],
    form_factor: 'microphone', enhancements: true, raw_supported: true },
  { id: HEADSET, name: 'Headset Microphone (Demo Headset)', default_for: [],
    form_factor: 'headset', enhancements: true, raw_supported: true },
  { id: USB, name: 'USB Microphone (Démo USB Audio)', default_for: [], form_factor: 17, enhancements: true, raw_supported: false },
  { id: LINE_IN, name: 'Line In (Demo Audio)', default_for: [], form_factor: 'line_level', enhancements: false, raw_supported: null },
];
const MOVED = ENDPOINTS.map((endpoint) => ({
  ...endpoint,
  default_for: { [ARRAY]: ['console', 'multimedia'], [HEADSET]: ['communications'] }[endpoint.id] ?? [],
}));

// The first line of a watch; leaving the loop closes it.
async function firstOf(watcher) {
  for await (const line of watcher) return line;
  return undefined;
}

test('listEndpoints and queryEndpoints give the active capture endpoints with their facts', SLOW, async () => {
  assert.deepEqual(await sonoquery.listEndpoints(), ENDPOINTS);
  assert.deepEqual(await sonoquery.queryEndpoints(), ENDPOINTS);
});

test("watchEndpoints gives the endpoints, then the demo's move of the communications default; close() ends it with exit 0", SLOW, async () => {
  const watcher = sonoquery.watchEndpoints({ signal: GUARD() });
  const events = await eventsOf(watcher, (line, seen) => {
    if (seen.length === 2) watcher.close();
  }, 'endpoints');
  assert.deepEqual(events, [['endpoints', { endpoints: ENDPOINTS }], ['endpoints', { endpoints: MOVED }], ['close', 0, null]]);
  assertGone(watcher.pid);
});

test('a watch of a default follows it: the array, its change a second later, then the headset after the move', SLOW, async () => {
  const watcher = sonoquery.watch({ default: 'communications' }, { signal: GUARD() });
  const events = await eventsOf(watcher, (line, seen) => {
    if (seen.length === 3) watcher.close();
  });
  assert.deepEqual(events.map(([kind, value]) => [kind, kind === 'effects' ? [value.endpoint, value.active] : value]), [
    ['effects', [ARRAY, ['aec', 'noise_suppression', 'bass_boost']]],
    ['effects', [ARRAY, ['aec', 'noise_suppression', 'agc', 'bass_boost']]],
    ['effects', [HEADSET, []]],
    ['close', 0],
  ]);
  assertGone(watcher.pid);
});

test('queryStream of a default gives the line of its endpoint; an unknown role is a usage error', SLOW, async () => {
  const line = await sonoquery.queryStream({ default: 'console' }, { category: 'communications' });
  assert.deepEqual([line.endpoint, line.category, line.source, line.active],
    [ARRAY, 'communications', 'stream', ['aec', 'noise_suppression', 'agc', 'beamforming']]);
  await assert.rejects(sonoquery.queryStream({ default: 'speakers' }), { kind: 'usage', exitCode: 2, message: /unknown role speakers/ });
});

test('queryStream gives the line of a stream of a category, raw or not', SLOW, async () => {
  const communications = await sonoquery.queryStream(ARRAY, { category: 'communications' });
  assert.deepEqual(
    [communications.category, communications.raw, communications.active],
    ['communications', false, ['aec', 'noise_suppression', 'agc', 'beamforming']]);
  assert.deepEqual(communications.effects.slice(0, 3).map(({ id, state, can_set_state }) => [id, state, can_set_state]),
    [[AEC, 'on', false], [communications.effects[1].id, 'on', false], [AGC, 'on', true]]);
  const raw = await sonoquery.queryStream(ARRAY, { raw: true });
  assert.deepEqual([raw.endpoint, raw.category, raw.raw, raw.effects], [ARRAY, 'other', true, []]);
  // The USB microphone refuses raw mode: default processing, and the line says so.
  const refused = await sonoquery.queryStream(USB, { raw: true });
  assert.deepEqual([refused.raw, refused.active], [false, ['agc']]);
});

test("a watch gives the first line, then the demo's change one second later; close() ends it with exit 0", SLOW, async () => {
  const watcher = sonoquery.watch(ARRAY);
  const started = Date.now();
  let changedAfter;
  const events = await eventsOf(watcher, (line, seen) => {
    if (seen.length === 2) {
      changedAfter = Date.now() - started;
      watcher.close();
    }
  });
  assert.deepEqual(events.map(([kind, value]) => [kind, kind === 'effects' ? value.active : value]), [
    ['effects', ['aec', 'noise_suppression', 'bass_boost']],
    ['effects', ['aec', 'noise_suppression', 'agc', 'bass_boost']],
    ['close', 0],
  ]);
  assert.equal(events[2][2], null);
  assert.ok(changedAfter >= 1000, `the change came after ${changedAfter} ms`);
  assert.equal(watcher.exitCode, 0);
  assertGone(watcher.pid);
});

test('a watch is an async iterable; leaving the loop closes it', SLOW, async () => {
  const watcher = sonoquery.watch(ARRAY, { category: 'communications' });
  const agc = [];
  for await (const line of watcher) {
    agc.push(line.effects.find((effect) => effect.id === AGC).state);
    if (agc.length === 2) break;
  }
  assert.deepEqual(agc, ['on', 'off']);
  assert.equal(watcher.exitCode, 0);
  assertGone(watcher.pid);
});

test('an error line is an error with its text and code', SLOW, async () => {
  const expected = { name: 'ToolError', kind: 'error', message: 'No such interface supported (0x80004002)', hresult: E_NOINTERFACE, exitCode: 1 };
  await assert.rejects(sonoquery.query(LINE_IN), expected);
  await assert.rejects(sonoquery.queryStream(LINE_IN, { category: 'speech', source: 'stream' }), expected);
});

test("an input without an effects manager answers through the chain, and its watch follows the chain's change", SLOW, async () => {
  const line = await sonoquery.queryStream(LINE_IN);
  assert.deepEqual([line.source, line.active, line.effects.map((effect) => effect.id)], ['chain', ['agc'], [AGC, null]]);
  const watcher = sonoquery.watch(LINE_IN, { source: 'chain' });
  const events = await eventsOf(watcher, (next, seen) => {
    if (seen.length === 2) watcher.close();
  });
  assert.deepEqual(events.map(([kind, value]) => [kind, kind === 'effects' ? value.active : value]), [
    ['effects', ['agc']],
    ['effects', ['agc', 'noise_suppression']],
    ['close', 0],
  ]);
});

test('an endpoint ID reaches the tools verbatim, and an error line of several lines stays whole', SLOW, async () => {
  const ids = ['-x', '--list', '--', 'an "ID" with spaces and a backslash\\', 'mikrofon-ü-🎤', 'first line\nsecond line', ''];
  for (const id of ids) {
    const expected = { kind: 'error', message: `device guid not found ${id}`, hresult: undefined };
    await assert.rejects(sonoquery.query(id), expected, JSON.stringify(id));
    await assert.rejects(sonoquery.queryStream(id), expected, JSON.stringify(id));
  }
  // No command line holds a NUL.
  await assert.rejects(sonoquery.query('a\0b'), { kind: 'spawn' });
});

test('a usage error is its own kind', SLOW, async () => {
  await assert.rejects(sonoquery.queryStream(ARRAY, { category: 'loud' }),
    { kind: 'usage', exitCode: 2, message: /loud/, stderr: /^error: .*\nUsage: / });
});

test('a watch that ends with an error line rejects its iterator, or emits the error, then closes', SLOW, async (t) => {
  const error = { kind: 'error', hresult: E_NOINTERFACE, exitCode: 1 };
  await t.test('without an error listener', async () => {
    const watcher = sonoquery.watch(LINE_IN, { source: 'stream' });
    const closed = next(watcher, 'close');
    await assert.rejects(watcher[Symbol.asyncIterator]().next(), error);
    await closed;
  });
  await t.test('with one', async () => {
    const events = await eventsOf(sonoquery.watch(LINE_IN, { source: 'stream' }));
    assert.deepEqual(events.map(([kind]) => kind), ['error', 'close']);
    assert.equal(events[0][1].hresult, E_NOINTERFACE);
    assert.deepEqual(events[1].slice(1), [1, null]);
  });
});

test('a watch killed from outside is a fatal error', SLOW, async () => {
  const watcher = sonoquery.watch(ARRAY);
  const events = await eventsOf(watcher, () => process.kill(watcher.pid, 'SIGKILL'));
  assert.deepEqual(events.map(([kind]) => kind), ['effects', 'error', 'close']);
  assert.deepEqual([events[1][1].kind, events[1][1].signal, events[1][1].exitCode], ['fatal', 'SIGKILL', null]);
});

test('an abort in the middle rejects with aborted and leaves no child', SLOW, async (t) => {
  await t.test('a one-shot call', async () => {
    const controller = new AbortController();
    const call = sonoquery.query(ARRAY, { signal: controller.signal });
    controller.abort();
    await assert.rejects(call, { kind: 'aborted' });
    await assert.rejects(sonoquery.listEndpoints({ signal: controller.signal }), { kind: 'aborted' });
  });
  await t.test('a watch after its first line', async () => {
    const controller = new AbortController();
    const watcher = sonoquery.watch(ARRAY, { signal: controller.signal });
    const events = await eventsOf(watcher, () => controller.abort());
    assert.deepEqual(events.map(([kind]) => kind), ['effects', 'error', 'close']);
    assert.equal(events[1][1].kind, 'aborted');
    assertGone(watcher.pid);
  });
});

test('an executable that cannot be started is a spawn error', SLOW, async () => {
  const missing = { executables: { sonoquery: path.join(scratch, 'missing'), sonowatch: path.join(scratch, 'missing') } };
  await assert.rejects(sonoquery.query(ARRAY, missing), { kind: 'spawn', message: /missing/ });
  const events = await eventsOf(sonoquery.watch(ARRAY, missing));
  assert.deepEqual(events.map(([kind, value]) => [kind, value?.kind ?? value]), [['error', 'spawn'], ['close', null]]);
});

test('the tool arguments: options, then "--" and the ID, or --default and the role', SLOW, async () => {
  const line = await sonoquery.queryStream('-id', { ...fake('arguments'), category: 'game_chat', raw: true, source: 'chain' });
  assert.deepEqual(line.active, ['--once', '--category=game_chat', '--raw', '--source=chain', '--', '-id']);
  const ofDefault = await sonoquery.queryStream({ default: 'communications' }, { ...fake('arguments'), category: 'speech' });
  assert.deepEqual(ofDefault.active, ['--once', '--category=speech', '--default', 'communications']);
  const watched = await firstOf(sonoquery.watch({ default: 'console' }, { ...fake('arguments'), raw: true }));
  assert.deepEqual(watched.active, ['--raw', '--default', 'console']);
  const ids = (endpoints) => endpoints.map(({ id }) => id);
  assert.deepEqual(ids(await sonoquery.queryEndpoints(fake('endpoint-arguments'))), ['--endpoints', '--once']);
  assert.deepEqual(ids((await firstOf(sonoquery.watchEndpoints(fake('endpoint-arguments')))).endpoints), ['--endpoints']);
  // An endpoint is an ID or the default of a role, nothing else.
  assert.throws(() => sonoquery.watch({ default: 1 }), TypeError);
  await assert.rejects(sonoquery.queryStream({}), TypeError);
});

test('a watch of the endpoints is an async iterable of their lines too', SLOW, async () => {
  const defaults = [];
  for await (const { endpoints } of sonoquery.watchEndpoints(fake('endpoints-watch'))) {
    defaults.push(endpoints.map((endpoint) => endpoint.default_for));
    if (defaults.length === 2) break;
  }
  assert.deepEqual(defaults, [[['console', 'multimedia', 'communications'], []], [['console', 'multimedia'], ['communications']]]);
});

test('a watch of a role without a default gives the line without an endpoint', SLOW, async () => {
  const watcher = sonoquery.watch({ default: 'communications' }, fake('no-default'));
  const events = await eventsOf(watcher, () => watcher.close());
  assert.deepEqual(events.map(([kind, value]) => [kind, kind === 'effects' ? [value.endpoint, value.source] : value]),
    [['effects', [null, null]], ['close', 0]]);
});

test('output that breaks the contract is a protocol error, never a crash', SLOW, async () => {
  await assert.rejects(sonoquery.query('x', fake('not-json')), { kind: 'protocol', message: /not JSON: "not json"/, exitCode: 0 });
  await assert.rejects(sonoquery.listEndpoints(fake('not-utf8')), { kind: 'protocol', message: /not UTF-8/ });
  const events = await eventsOf(sonoquery.watch('x', fake('not-json')));
  assert.deepEqual(events.map(([kind, value]) => [kind, value?.kind ?? value]), [['error', 'protocol'], ['close', 0]]);
  await assert.rejects(sonoquery.queryEndpoints(fake('noisy-success')), { kind: 'protocol', message: /without the array endpoints/ });
  const broken = await eventsOf(sonoquery.watchEndpoints(fake('endpoint-not-an-object')), undefined, 'endpoints');
  assert.deepEqual(broken.map(([kind, value]) => [kind, value?.kind ?? value]), [['error', 'protocol'], ['close', 0]]);
});

// The document that a report's page embeds: the JSON of its script element.
function embedded(page) {
  const match = /<script type="application\/json" id="sonowatch-report">([^]*?)<\/script>/.exec(page);
  assert.ok(match, 'the page has no script element with the document');
  return JSON.parse(match[1]);
}

test("report gives the demo's audio report: every capture endpoint, redacted on demand, or as a page", SLOW, async () => {
  const audio = await sonoquery.report();
  const active = audio.endpoints.filter((endpoint) => endpoint.state === 'active');
  assert.deepEqual(active.map(({ id, name, default_for, form_factor, enhancements, raw_supported }) =>
    ({ id, name, default_for, form_factor, enhancements, raw_supported })), ENDPOINTS);
  assert.ok(audio.endpoints.some((endpoint) => endpoint.state === 'disabled' && endpoint.streams.length === 0),
    `no disabled endpoint in ${JSON.stringify(audio.endpoints.map(({ name, state }) => [name, state]))}`);
  // Each category without and with raw, each cell what queryStream gives.
  assert.deepEqual(active.map((endpoint) => endpoint.streams.length), [30, 30, 30, 30]);
  const { endpoint, ...communications } = await sonoquery.queryStream(ARRAY, { category: 'communications' });
  assert.deepEqual(active[0].streams.find((stream) => stream.category === 'communications' && !stream.raw_asked),
    { ...communications, raw_asked: false });
  // The headset keeps aec in raw mode; the line input's enhancements are off, yet its chain lists agc.
  assert.deepEqual(active.map((endpoint) => [...new Set(endpoint.warnings.map((warning) => warning.kind))]),
    [[], ['raw_with_voice_processing'], [], ['enhancements_off_with_effects']]);

  const redacted = await sonoquery.report({ redact: true });
  const serialized = JSON.stringify(redacted);
  for (const { id, name } of audio.endpoints) assert.ok(!serialized.includes(id) && !serialized.includes(name), name);
  assert.deepEqual(redacted.endpoints.map(({ id, name }) => [id, name]),
    audio.endpoints.map((_, index) => [`endpoint-${index + 1}`, `Capture endpoint ${index + 1}`]));
  const restored = redacted.endpoints.map((redactedEndpoint, index) => ({ ...redactedEndpoint, id: audio.endpoints[index].id, name: audio.endpoints[index].name }));
  assert.deepEqual({ ...redacted, generated: audio.generated, endpoints: restored }, audio);

  const page = await sonoquery.report({ html: true });
  assert.ok(page.startsWith('<!DOCTYPE html>'));
  assert.deepEqual({ ...embedded(page), generated: audio.generated }, audio);
});

// The stand-in's report.json, and what --redact makes of it.
const REPORT = JSON.parse(fs.readFileSync(path.join(__dirname, 'fixtures', 'report.json'), 'utf8'));
const REDACTED = structuredClone(REPORT);
Object.assign(REDACTED.endpoints[0], { id: 'endpoint-1', name: 'Capture endpoint 1' });
Object.assign(REDACTED.endpoints[1], { id: 'endpoint-2', name: 'Capture endpoint 2' });
REDACTED.endpoints[0].streams[1].error.message = 'no raw mode for endpoint-1';

test('report passes --redact and --html as asked, and gives the document or the text of the page', SLOW, async () => {
  const cases = [
    [{}, REPORT],
    [{ redact: true }, REDACTED],
    [{ html: true }, REPORT],
    [{ redact: true, html: true }, REDACTED],
    [{ redact: false, html: false }, REPORT],
  ];
  for (const [options, expected] of cases) {
    const answer = await sonoquery.report({ ...fake('report'), ...options });
    if (options.html) {
      assert.match(answer, /^<!DOCTYPE html>\n[^]*<\/html>\n$/, JSON.stringify(options));
      assert.deepEqual(embedded(answer), expected, JSON.stringify(options));
    } else {
      assert.deepEqual(answer, expected, JSON.stringify(options));
    }
  }
});

test('report rejects as the other calls do', SLOW, async () => {
  const cases = [
    ['an error line', fake('error-after-launcher-lines'), { kind: 'error', message: 'it failed (0x80070005)', hresult: 0x80070005, exitCode: 1 }],
    ['a usage error', fake('report-usage'), { kind: 'usage', message: '--report given twice', exitCode: 2 }],
    ['no executable', { executables: { sonowatch: path.join(scratch, 'missing') } }, { kind: 'spawn', message: /missing/ }],
    ['an abort', { ...fake('report'), signal: AbortSignal.abort() }, { kind: 'aborted' }],
    ['a document cut short', fake('report-cut'), { kind: 'protocol', message: /^a report that is not JSON: "\{\\n  \\"tool/, exitCode: 0 }],
    ['a line of another call', fake('noisy-success'), { kind: 'protocol', message: 'sonowatch printed a report without the array endpoints' }],
    ['bytes that are not UTF-8', fake('not-utf8'), { kind: 'protocol', message: /not UTF-8/ }],
    ['a document where the page was asked', { ...fake('report-cut'), html: true }, { kind: 'protocol', message: /^a report page that does not begin with <!DOCTYPE html>: "\{/ }],
  ];
  for (const [name, options, error] of cases) await assert.rejects(sonoquery.report(options), error, name);
});

test('the exit status decides before the output is read', SLOW, async () => {
  await assert.rejects(sonoquery.query('x', fake('error-after-garbage')), { kind: 'error', hresult: 0x80070005 });
});

test("every call finds the error line after a launcher's own lines", SLOW, async () => {
  const failed = { kind: 'error', message: 'it failed (0x80070005)', hresult: 0x80070005, exitCode: 1 };
  const scenario = fake('error-after-launcher-lines');
  await assert.rejects(sonoquery.query('x', scenario), failed);
  await assert.rejects(sonoquery.queryStream('x', scenario), failed);
  await assert.rejects(sonoquery.listEndpoints(scenario), failed);
  const events = await eventsOf(sonoquery.watch('x', scenario));
  assert.deepEqual(events.map(([kind, value]) => [kind, value?.kind ?? value]), [['error', 'error'], ['close', 1]]);
  assert.equal(events[0][1].message, failed.message);
});

test('on success standard error is ignored and a CR before the LF tolerated', SLOW, async () => {
  assert.deepEqual(await sonoquery.query('x', fake('noisy-success')), { active: ['aec'], available: ['aec'] });
});

test('a call that hangs times out and its child is killed', SLOW, async () => {
  const pidFile = path.join(scratch, 'hang.pid');
  await assert.rejects(sonoquery.query(pidFile, { ...fake('hang'), timeout: 2000 }), { kind: 'timeout', message: /2000 ms/ });
  // No file: it was killed before it could write one.
  if (fs.existsSync(pidFile)) assertGone(Number(fs.readFileSync(pidFile, 'utf8')));
  // A watch's timeout is for its first line; the kill does not wait for the grace period.
  const watcher = sonoquery.watch(pidFile, { ...fake('hang'), timeout: 2000 });
  const events = await eventsOf(watcher);
  assert.deepEqual(events.map(([kind, value]) => [kind, value?.kind ?? value]), [['error', 'timeout'], ['close', null]]);
  assertGone(watcher.pid);
});

test('a call ends with its process, even if a process that it started holds the output open', SLOW, async () => {
  const pidFile = path.join(scratch, 'holder.pid');
  const started = Date.now();
  assert.deepEqual(await sonoquery.query(pidFile, fake('leave-a-holder')), { active: [], available: [] });
  process.kill(Number(fs.readFileSync(pidFile, 'utf8')));
  assert.ok(Date.now() - started < 10000, 'the call waited for the holder');
});

test('close() kills a watch that does not end within the grace period', SLOW, async () => {
  const pidFile = path.join(scratch, 'deaf.pid');
  const watcher = sonoquery.watch(pidFile, { ...fake('deaf'), closeGrace: 300 });
  await next(watcher, 'effects');
  const asked = Date.now();
  await watcher.close();
  assert.ok(Date.now() - asked >= 300);
  assert.equal(watcher.error, undefined);
  assertGone(Number(fs.readFileSync(pidFile, 'utf8')));
});
