'use strict';
// Which program a call starts, and with which words before its arguments.

const path = require('node:path');
const { ToolError } = require('./errors');

// A program cannot run from inside an Electron archive: the packager puts the
// unpacked files of "app.asar/..." in "app.asar.unpacked/...".
function unpackedPath(file) {
  return file.replace(/\.asar(?=[\\/])/, '.asar.unpacked');
}

function bundledPath(tool) {
  return unpackedPath(path.join(__dirname, '..', 'bin', 'win32-x64', `${tool}.exe`));
}

// The command and arguments that start `tool` with `args`: the launcher's
// words, then the executable (the override, else the package's own copy, which
// needs Windows or a launcher such as Wine).
function commandLine(tool, args, settings) {
  const launcher = settings.launcher ?? [];
  let executable = settings.executables?.[tool];
  if (executable === undefined) {
    if (process.platform !== 'win32' && launcher.length === 0) {
      throw new ToolError('spawn',
        `no ${tool} executable for ${process.platform}-${process.arch}: ` +
        `the package holds the Windows executables; give executables.${tool} (and a launcher if needed)`);
    }
    executable = bundledPath(tool);
  }
  const words = [...launcher, executable, ...args];
  return { command: words[0], args: words.slice(1) };
}

module.exports = { commandLine, unpackedPath };
