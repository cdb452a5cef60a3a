'use strict';
// A one-shot call: start the tool, wait for its end, and read its lines.

const { ToolError, exitError } = require('./errors');
const { parseOutput } = require('./lines');
const { startTool, whenEnded, kill, startTimer } = require('./child');

// Resolves with what parse makes of the output's chunks: by default the
// objects of every output line.
function runOnce(tool, args, settings, parse = parseOutput) {
  return new Promise((resolve, reject) => {
    const { signal, timeout } = settings;
    if (signal?.aborted) {
      reject(abortedError(tool, signal));
      return;
    }
    const child = startTool(tool, args, settings, 'ignore');
    const stdout = [];
    const stderr = [];
    child.stdout.on('data', (chunk) => stdout.push(chunk));
    child.stderr.on('data', (chunk) => stderr.push(chunk));

    let stopped;
    const stop = (error) => {
      stopped ??= error;
      kill(child);
    };
    const onAbort = () => stop(abortedError(tool, signal));
    signal?.addEventListener('abort', onAbort, { once: true });
    const timer = startTimer(timeout, () => stop(timeoutError(tool, timeout)));

    whenEnded(child, (spawnFailure, status, exitSignal) => {
      clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
      if (spawnFailure) return reject(spawnFailure);
      if (stopped) return reject(stopped);
      const error = exitError(tool, status, exitSignal, Buffer.concat(stderr).toString('utf8'));
      if (error) return reject(error);
      try {
        resolve(parse(stdout));
      } catch (protocolError) {
        protocolError.exitCode = status;
        reject(protocolError);
      }
    });
  });
}

function abortedError(tool, signal) {
  return new ToolError('aborted', `${tool}: aborted`, { cause: signal.reason });
}

function timeoutError(tool, timeout) {
  return new ToolError('timeout', `${tool} did not end within ${timeout} ms`);
}

module.exports = { runOnce, abortedError, timeoutError };
