'use strict';
// The tools' output as lines of JSON objects, however the pipe cuts it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { LineSplitter, parseOutput } = require('../lib/lines');

const bytes = (text) => Buffer.from(text, 'utf8');
const TWO_LINES = bytes('{"name":"Démo 🎤"}\r\n{"n":2}\n');

// Every cut of the bytes into two chunks, a multi-byte character and the CR LF included.
const everySplit = (buffer) =>
  Array.from({ length: buffer.length + 1 }, (_, at) => [buffer.subarray(0, at), buffer.subarray(at)]);

const cases = [
  { name: 'one line in one chunk', chunks: [bytes('{"a":1}\n')], lines: [{ a: 1 }] },
  { name: 'a line split byte by byte', chunks: [...bytes('{"é":"🎤"}\n')].map((b) => Buffer.from([b])), lines: [{ é: '🎤' }] },
  { name: 'several lines in one chunk', chunks: [bytes('{"a":1}\n{"b":2}\n{"c":3}\n')], lines: [{ a: 1 }, { b: 2 }, { c: 3 }] },
  { name: 'a chunk that ends one line and begins the next', chunks: [bytes('{"a":'), bytes('1}\n{"b"'), bytes(':2}\n')], lines: [{ a: 1 }, { b: 2 }] },
  { name: 'a last line without its end (the report)', chunks: [bytes('{"active":[],'), bytes('"available":[]}')], lines: [{ active: [], available: [] }] },
  { name: 'CR LF cut between CR and LF', chunks: [bytes('{"a":1}\r'), bytes('\n')], lines: [{ a: 1 }] },
  { name: 'no output', chunks: [], lines: [] },
  ...everySplit(TWO_LINES).map((chunks, at) => ({ name: `two lines cut at byte ${at}`, chunks, lines: [{ name: 'Démo 🎤' }, { n: 2 }] })),
];

test('lines come out whole, however the output is cut', () => {
  for (const { name, chunks, lines } of cases) {
    assert.deepEqual(parseOutput(chunks), lines, name);
  }
});

const protocolCases = [
  { name: 'a byte that is never UTF-8', chunks: [bytes('{"a":"'), Buffer.from([0xff]), bytes('"}\n')], message: /not UTF-8/ },
  { name: 'a lone continuation byte', chunks: [Buffer.from([0x7b, 0x80, 0x7d, 0x0a])], message: /not UTF-8/ },
  { name: 'a character cut off by the end', chunks: [bytes('{"a":1}\n'), Buffer.from([0xf0, 0x9f])], message: /not UTF-8/ },
  { name: 'a byte order mark', chunks: [bytes('\ufeff{"a":1}\n')], message: /not JSON/ },
  { name: 'a line that is not JSON, quoted', chunks: [bytes('{"a":1}\nhello\n')], message: /^a line that is not JSON: "hello"$/ },
  { name: 'an empty line', chunks: [bytes('{"a":1}\n\n')], message: /not JSON: ""/ },
  { name: 'a JSON array', chunks: [bytes('["aec"]\n')], message: /not a JSON object: "\[\\"aec\\"\]"/ },
  { name: 'a JSON string', chunks: [bytes('"aec"\n')], message: /not a JSON object/ },
  { name: 'JSON null', chunks: [bytes('null\n')], message: /not a JSON object/ },
  { name: 'a long line, quoted in part', chunks: [bytes(`${'x'.repeat(1000)}\n`)], message: /^a line that is not JSON: "x{200}\.\.\."$/ },
];

test('output that breaks the contract is a protocol error', () => {
  for (const { name, chunks, message } of protocolCases) {
    assert.throws(() => parseOutput(chunks), { name: 'ToolError', kind: 'protocol', message }, name);
  }
});

test('a splitter gives each line as soon as its end arrives', () => {
  const splitter = new LineSplitter();
  assert.deepEqual(splitter.push(bytes('{"a":1}\n{"b"')), ['{"a":1}']);
  assert.deepEqual(splitter.push(bytes(':2}')), []);
  assert.deepEqual(splitter.push(bytes('\r\n')), ['{"b":2}']);
  assert.deepEqual(splitter.end(), []);
});

// A small PRNG, so that a failure repeats.
function random(seed) {
  let state = seed;
  return (below) => {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    return (state >>> 8) % below;
  };
}

test('any bytes, cut anywhere: the same lines as in one chunk, or a protocol error', () => {
  const next = random(15);
  const pieces = ['{"a":1}\n', '{"é":"🎤"}\r\n', '[]\n', '\n', '\r', '{"b":', 'null\n', '"x"'].map(bytes);
  for (let round = 0; round < 2000; round++) {
    const parts = Array.from({ length: 1 + next(6) }, () =>
      next(4) === 0 ? Buffer.from(Array.from({ length: 1 + next(4) }, () => next(256))) : pieces[next(pieces.length)]);
    const all = Buffer.concat(parts);
    const cuts = [0, ...Array.from({ length: next(5) }, () => next(all.length + 1)), all.length].sort((a, b) => a - b);
    const chunks = cuts.slice(1).map((end, i) => all.subarray(cuts[i], end));
    const outcome = (input) => {
      try {
        return parseOutput(input);
      } catch (error) {
        assert.equal(error.kind, 'protocol', error.stack);
        return 'protocol';
      }
    };
    assert.deepEqual(outcome(chunks), outcome([all]), JSON.stringify(all.toString('latin1')));
  }
});
