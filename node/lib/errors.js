'use strict';
// The one error class of the package, and what a tool's exit says.

class ToolError extends Error {
  // details: hresult, exitCode, signal, stderr, cause
  constructor(kind, message, details = {}) {
    super(message, details.cause === undefined ? undefined : { cause: details.cause });
    this.name = 'ToolError';
    this.kind = kind;
    this.hresult = details.hresult;
    this.exitCode = details.exitCode ?? null;
    this.signal = details.signal ?? null;
    this.stderr = details.stderr ?? '';
  }
}

// The code at the end of a display text: "<message> (0x8XXXXXXX)", or the
// code alone where the system has no message.
function hresultOf(text) {
  const match = /\(0x([0-9A-Fa-f]{8})\)$/.exec(text) ?? /^0x([0-9A-Fa-f]{8})$/.exec(text);
  return match ? Number.parseInt(match[1], 16) : undefined;
}

const ERROR_PREFIX = 'error: ';
const USAGE_PREFIX = 'Usage: ';

// The tool's own text on standard error: from its last line that begins with
// the prefix to the end, or undefined. A launcher (Wine, for one) may write
// lines of its own first; those are not the tool's.
function toolText(stderr, prefix) {
  const lineStart = stderr.lastIndexOf(`\n${prefix}`);
  if (lineStart >= 0) return stderr.slice(lineStart + 1);
  return stderr.startsWith(prefix) ? stderr : undefined;
}

// The text of an error line: without "error: " and the final line end, its
// inner line breaks kept.
function errorLineText(text) {
  return text.slice(ERROR_PREFIX.length).replace(/\r?\n$/, '');
}

// What the exit says, before any output is read: undefined for success, else
// the error. status is the exit status (null when a signal ended the process).
function exitError(tool, status, signal, stderr) {
  const details = { exitCode: status, signal, stderr };
  if (status === 0) return undefined;
  const errorText = toolText(stderr, ERROR_PREFIX);
  if (status === 1 && errorText !== undefined) {
    const message = errorLineText(errorText);
    return new ToolError('error', message, { ...details, hresult: hresultOf(message) });
  }
  const usage = toolText(stderr, USAGE_PREFIX);
  if (status === 1 && usage !== undefined) {
    return new ToolError('usage', usage.replace(/\r?\n$/, ''), details);
  }
  if (status === 1) {
    return new ToolError('protocol', `${tool} ended with status 1 without an error line`, details);
  }
  if (status === 2) {
    // The error line, then the usage.
    const line = (errorText ?? stderr).split('\n', 1)[0].replace(/\r$/, '');
    const message = line.startsWith(ERROR_PREFIX) ? line.slice(ERROR_PREFIX.length) : line;
    return new ToolError('usage', message || `${tool}: usage error`, details);
  }
  const how = status === null ? `by signal ${signal}` : `with status ${status} (0x${hex(status)})`;
  return new ToolError('fatal', `${tool} stopped ${how}`, details);
}

function hex(status) {
  return (status >>> 0).toString(16).toUpperCase().padStart(8, '0');
}

module.exports = { ToolError, exitError, hresultOf };
