'use strict';
// sonoquery and sonowatch for Node.js and Electron: which audio effects
// Windows applies to a capture stream, once or as they change.

const { ToolError } = require('./errors');
const { requireArrays } = require('./lines');
const { parseDocument, parsePage } = require('./report');
const { runOnce } = require('./run');
const { Watcher, EFFECTS_ARRAYS, ENDPOINTS, requireEndpoints } = require('./watch');

const ONE_SHOT_TIMEOUT_MS = 10000;
// The report reads every stream of every active endpoint: thirty per endpoint.
const REPORT_TIMEOUT_MS = 60000;

const defaults = { executables: {}, launcher: undefined, timeout: undefined };

// Sets the defaults of every later call; options given to a call win.
function configure(options = {}) {
  if ('executables' in options) defaults.executables = { ...defaults.executables, ...options.executables };
  if ('launcher' in options) defaults.launcher = options.launcher;
  if ('timeout' in options) defaults.timeout = options.timeout;
}

function settingsOf(options, defaultTimeout) {
  return {
    executables: { ...defaults.executables, ...options.executables },
    launcher: options.launcher ?? defaults.launcher,
    timeout: options.timeout ?? defaults.timeout ?? defaultTimeout,
    signal: options.signal,
    closeGrace: options.closeGrace,
  };
}

function requireId(endpointId) {
  if (typeof endpointId !== 'string') throw new TypeError('the endpoint ID must be a string');
}

// The endpoint of a stream: its ID, always after "--" so that one beginning
// with "-" stays an ID, or { default: role }, the default capture endpoint of
// the role as it moves.
function endpointArgs(endpoint) {
  if (typeof endpoint === 'string') return ['--', endpoint];
  if (typeof endpoint?.default === 'string') return ['--default', endpoint.default];
  throw new TypeError('the endpoint must be an ID string or { default: role }');
}

// sonowatch's options for a stream, then its endpoint.
function streamArgs(endpoint, options) {
  const args = [];
  if (options.category !== undefined) args.push(`--category=${options.category}`);
  if (options.raw) args.push('--raw');
  if (options.source !== undefined) args.push(`--source=${options.source}`);
  return [...args, ...endpointArgs(endpoint)];
}

function single(tool, lines) {
  if (lines.length !== 1) throw new ToolError('protocol', `${tool} printed ${lines.length} lines instead of one`);
  return lines[0];
}

// The effects of the endpoint's default capture stream: { active, available }.
async function query(endpointId, options = {}) {
  requireId(endpointId);
  const lines = await runOnce('sonoquery', [endpointId], settingsOf(options, ONE_SHOT_TIMEOUT_MS));
  return requireArrays('sonoquery', single('sonoquery', lines), ['active', 'available']);
}

// The effects of a stream of the category, raw or not: sonowatch's line.
async function queryStream(endpoint, options = {}) {
  const args = ['--once', ...streamArgs(endpoint, options)];
  const lines = await runOnce('sonowatch', args, settingsOf(options, ONE_SHOT_TIMEOUT_MS));
  return requireArrays('sonowatch', single('sonowatch', lines), EFFECTS_ARRAYS);
}

// The active capture endpoints: { id, name, default_for, form_factor, enhancements, raw_supported }.
async function listEndpoints(options = {}) {
  const lines = await runOnce('sonowatch', ['--list'], settingsOf(options, ONE_SHOT_TIMEOUT_MS));
  return lines.map((line) => requireArrays('sonowatch', line, ['default_for']));
}

// The same endpoints as the one line of `sonowatch --endpoints --once`.
async function queryEndpoints(options = {}) {
  const lines = await runOnce('sonowatch', ['--endpoints', '--once'], settingsOf(options, ONE_SHOT_TIMEOUT_MS));
  return requireEndpoints(single('sonowatch', lines)).endpoints;
}

// The audio report: its document, or with html the page's text.
async function report(options = {}) {
  const args = ['--report'];
  if (options.redact) args.push('--redact');
  if (options.html) args.push('--html');
  const parse = options.html ? parsePage : parseDocument;
  return runOnce('sonowatch', args, settingsOf(options, REPORT_TIMEOUT_MS), parse);
}

// Follows the stream's effects until close(), an abort or the tool's end.
function watch(endpoint, options = {}) {
  return new Watcher(streamArgs(endpoint, options), settingsOf(options, 0));
}

// Follows the endpoints ({ endpoints } lines) as watch() follows a stream.
function watchEndpoints(options = {}) {
  return new Watcher(['--endpoints'], settingsOf(options, 0), ENDPOINTS);
}

module.exports = { ToolError, configure, query, queryStream, listEndpoints, queryEndpoints, report, watch, watchEndpoints };
