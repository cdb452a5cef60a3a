'use strict';
// A watch: sonowatch runs with standard input as its lifeline, its lines
// arrive as events and through async iteration, and closing standard input
// ends it.

const { EventEmitter } = require('node:events');
const { ToolError, exitError } = require('./errors');
const { LineSplitter, parseLine, requireArrays } = require('./lines');
const { startTool, whenEnded, kill, startTimer } = require('./child');
const { abortedError, timeoutError } = require('./run');

const TOOL = 'sonowatch';
const EFFECTS_ARRAYS = ['active', 'available', 'effects'];

// An `--endpoints` line: { endpoints: [...] }, each endpoint an object with
// its default_for array.
function requireEndpoints(line) {
  requireArrays(TOOL, line, ['endpoints']);
  for (const endpoint of line.endpoints) {
    if (endpoint === null || typeof endpoint !== 'object' || Array.isArray(endpoint)) {
      throw new ToolError('protocol', `${TOOL} printed an endpoint that is not a JSON object: ${JSON.stringify(endpoint)}`);
    }
    requireArrays(TOOL, endpoint, ['default_for']);
  }
  return line;
}

// What a watch follows: the event that gives its lines, and what each line must hold.
const EFFECTS = { event: 'effects', check: (line) => requireArrays(TOOL, line, EFFECTS_ARRAYS) };
const ENDPOINTS = { event: 'endpoints', check: requireEndpoints };
// How long close() waits for the process to end by itself before it kills it.
const CLOSE_GRACE_MS = 5000;

class Watcher extends EventEmitter {
  #lines = [];       // lines not yet taken by an iterator
  #waiting = [];     // iterators' pending next() calls
  #iterating = false;
  #ended = false;
  #closing = false;
  #stopped;          // why we end the process: aborted, timeout, protocol
  #killedByUs = false;
  #errorTaken = false;
  #closeGrace;
  #kind;
  #child;
  #firstLineTimer;
  #killTimer;
  #resolveClosed;
  #closed = new Promise((resolve) => { this.#resolveClosed = resolve; });

  constructor(args, settings, kind = EFFECTS) {
    super();
    this.error = undefined;
    this.exitCode = undefined;
    this.#kind = kind;
    this.#closeGrace = settings.closeGrace ?? CLOSE_GRACE_MS;
    this.#start(args, settings);
  }

  get pid() {
    return this.#child?.pid;
  }

  // Ends the watch by closing sonowatch's standard input; resolves once the
  // process has exited (killed if it has not after the grace period).
  close() {
    if (!this.#ended) this.#endProcess();
    return this.#closed;
  }

  [Symbol.asyncIterator]() {
    this.#iterating = true;
    return {
      next: () => this.#next(),
      return: async () => {
        await this.close();
        return { done: true, value: undefined };
      },
      [Symbol.asyncIterator]() {
        return this;
      },
    };
  }

  #start(args, settings) {
    const { signal, timeout } = settings;
    if (signal?.aborted) {
      process.nextTick(() => this.#finish(abortedError(TOOL, signal), null, null));
      return;
    }
    try {
      this.#child = startTool(TOOL, args, settings, 'pipe');
    } catch (error) {
      process.nextTick(() => this.#finish(error, null, null));
      return;
    }
    const child = this.#child;
    // Writing nothing, we only learn of a closed pipe as an error here.
    child.stdin.on('error', () => {});
    const splitter = new LineSplitter();
    const stderr = [];
    child.stdout.on('data', (chunk) => this.#read(() => splitter.push(chunk)));
    child.stderr.on('data', (chunk) => stderr.push(chunk));

    // An abort closes standard input as close() does; a watch that gave no
    // first line in time is stuck, and killed.
    const onAbort = () => this.#stop(abortedError(TOOL, signal));
    signal?.addEventListener('abort', onAbort, { once: true });
    const onTimeout = () => {
      this.#stop(timeoutError(TOOL, timeout));
      this.#kill();
    };
    this.#firstLineTimer = startTimer(timeout, onTimeout);

    whenEnded(child, (spawnFailure, status, exitSignal) => {
      clearTimeout(this.#firstLineTimer);
      clearTimeout(this.#killTimer);
      signal?.removeEventListener('abort', onAbort);
      if (spawnFailure) return this.#finish(spawnFailure, null, null);
      this.#read(() => splitter.end());
      this.#finish(this.#outcome(status, exitSignal, Buffer.concat(stderr).toString('utf8')), status, exitSignal);
    });
  }

  // Delivers the lines that `take` gives; a protocol error ends the watch.
  // (A listener's exception is the listener's, not a protocol error.)
  #read(take) {
    if (this.#stopped) return;
    let texts;
    try {
      texts = take();
    } catch (error) {
      this.#stop(error);
      return;
    }
    for (const text of texts) {
      let line;
      try {
        line = this.#kind.check(parseLine(text));
      } catch (error) {
        this.#stop(error);
        return;
      }
      this.#deliver(line);
    }
  }

  #deliver(line) {
    clearTimeout(this.#firstLineTimer);
    this.emit(this.#kind.event, line);
    const waiter = this.#waiting.shift();
    if (waiter) waiter.resolve({ value: line, done: false });
    // Kept for an iterator that starts later, unless events take them.
    else if (this.#iterating || this.listenerCount(this.#kind.event) === 0) this.#lines.push(line);
  }

  // Ends the process for a reason of ours.
  #stop(error) {
    this.#stopped ??= error;
    this.#endProcess();
  }

  #endProcess() {
    if (this.#closing || !this.#child) return;
    this.#closing = true;
    this.#child.stdin?.end();
    this.#killTimer = setTimeout(() => this.#kill(), this.#closeGrace);
  }

  #kill() {
    if (kill(this.#child)) this.#killedByUs = true;
  }

  #outcome(status, signal, stderr) {
    const exit = this.#killedByUs ? undefined : exitError(TOOL, status, signal, stderr);
    if (this.#stopped?.kind === 'protocol') return exit ?? this.#stopped;
    return this.#stopped ?? exit;
  }

  #finish(error, status, signal) {
    this.#ended = true;
    this.error = error;
    this.exitCode = status;
    if (error && this.listenerCount('error') > 0) this.emit('error', error);
    for (const waiter of this.#waiting.splice(0)) {
      if (error && !this.#errorTaken) {
        this.#errorTaken = true;
        waiter.reject(error);
      } else {
        waiter.resolve({ value: undefined, done: true });
      }
    }
    this.emit('close', status, signal);
    this.#resolveClosed();
  }

  #next() {
    if (this.#lines.length > 0) return Promise.resolve({ value: this.#lines.shift(), done: false });
    if (!this.#ended) return new Promise((resolve, reject) => this.#waiting.push({ resolve, reject }));
    if (this.error && !this.#errorTaken) {
      this.#errorTaken = true;
      return Promise.reject(this.error);
    }
    return Promise.resolve({ value: undefined, done: true });
  }
}

module.exports = { Watcher, EFFECTS_ARRAYS, ENDPOINTS, requireEndpoints };
