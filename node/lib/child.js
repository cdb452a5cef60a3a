'use strict';
// Starting a tool as a child process, and knowing when it has ended.

const { spawn } = require('node:child_process');
const { ToolError } = require('./errors');
const { commandLine } = require('./executables');

// How long the output pipes may stay open after the process has exited: a
// process that it started (one of Wine's, for example) may hold them.
const PIPES_GRACE_MS = 1000;

// The child with standard output and error as pipes, and standard input as
// `stdin` ('ignore' or 'pipe'). No shell: the arguments arrive as they are.
function startTool(tool, args, settings, stdin) {
  const { command, args: words } = commandLine(tool, args, settings);
  try {
    const child = spawn(command, words, { stdio: [stdin, 'pipe', 'pipe'], windowsHide: true });
    child.command = command;
    return child;
  } catch (error) {
    throw spawnError(command, error);
  }
}

function spawnError(command, error) {
  return new ToolError('spawn', `cannot start ${command}: ${error.message}`, { cause: error });
}

// Calls back once: with (undefined, status, signal) when the process has
// exited and its output has been read, or with the spawn error when it never
// started.
function whenEnded(child, callback) {
  let called = false;
  const end = (...result) => {
    if (called) return;
    called = true;
    callback(...result);
  };
  child.on('error', (error) => {
    if (child.pid === undefined) end(spawnError(child.command, error));
  });
  child.on('exit', () => {
    const timer = setTimeout(() => {
      child.stdout.destroy();
      child.stderr.destroy();
    }, PIPES_GRACE_MS);
    child.on('close', () => clearTimeout(timer));
  });
  child.on('close', (status, signal) => {
    if (child.pid !== undefined) end(undefined, status, signal);
  });
}

// Ends the child if it still runs (never a process that is not ours); true
// when it did.
function kill(child) {
  const running = child.pid !== undefined && child.exitCode === null && child.signalCode === null;
  return running && child.kill('SIGKILL');
}

// A timeout's timer, or none for 0 (or a value that is not a positive number).
const LONGEST_TIMER_MS = 2 ** 31 - 1;

function startTimer(timeout, callback) {
  if (!(timeout > 0)) return undefined;
  return setTimeout(callback, Math.min(timeout, LONGEST_TIMER_MS));
}

module.exports = { startTool, whenEnded, kill, startTimer };
