'use strict';
// The tools' standard output as lines of JSON: UTF-8 decoded across chunk
// boundaries, split at LF (a CR before it is dropped), each line one object.

const { ToolError } = require('./errors');

class LineSplitter {
  constructor() {
    // ignoreBOM keeps a byte order mark in the text, where JSON.parse refuses it.
    this.decoder = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
    this.pending = '';
  }

  // The lines that this chunk completes, without their ends.
  push(chunk) {
    const lines = (this.pending + this.decode(chunk, true)).split('\n');
    this.pending = lines.pop();
    return lines.map(withoutCr);
  }

  // The last line when the output does not end with LF, or nothing.
  end() {
    const rest = this.pending + this.decode(undefined, false);
    this.pending = '';
    return rest === '' ? [] : [withoutCr(rest)];
  }

  decode(chunk, stream) {
    return decodeUtf8(this.decoder, chunk, stream);
  }
}

function decodeUtf8(decoder, chunk, stream) {
  try {
    return decoder.decode(chunk, { stream });
  } catch (error) {
    throw new ToolError('protocol', 'the output is not UTF-8', { cause: error });
  }
}

// A finished output as one text.
function outputText(chunks) {
  return decodeUtf8(new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }), Buffer.concat(chunks), false);
}

function withoutCr(line) {
  return line.endsWith('\r') ? line.slice(0, -1) : line;
}

// A line (or what) as the object it must be; anything else is a protocol
// error that quotes it.
function parseLine(line, what = 'a line') {
  let value;
  try {
    value = JSON.parse(line);
  } catch {
    throw new ToolError('protocol', `${what} that is not JSON: ${quote(line)}`);
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw new ToolError('protocol', `${what} that is not a JSON object: ${quote(line)}`);
  }
  return value;
}

// A line (or what) of the kind that has these arrays; else a protocol error.
function requireArrays(tool, line, names, what = 'a line') {
  const missing = names.find((name) => !Array.isArray(line[name]));
  if (missing) throw new ToolError('protocol', `${tool} printed ${what} without the array ${missing}`);
  return line;
}

const QUOTED_LENGTH = 200;

function quote(line) {
  const shown = line.length > QUOTED_LENGTH ? `${line.slice(0, QUOTED_LENGTH)}...` : line;
  return JSON.stringify(shown);
}

// Every line of a finished output, as objects.
function parseOutput(chunks) {
  const splitter = new LineSplitter();
  const lines = chunks.flatMap((chunk) => splitter.push(chunk));
  return [...lines, ...splitter.end()].map((line) => parseLine(line));
}

module.exports = { LineSplitter, parseLine, parseOutput, outputText, requireArrays, quote };
