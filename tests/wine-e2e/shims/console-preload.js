'use strict';
// Wine 8 only (loaded through NODE_OPTIONS=--require by the Wine runs, never
// by the product): a process started on a pseudo console gets the console,
// but Wine does not make it the process's standard input and output, as
// Windows does. Node.js then has no usable standard handles and ends on its
// first look at the console (process.title). Here such a process opens the
// console itself. Processes with real standard handles (npm's pipes, files)
// and processes without a console (the detached gateway) are left alone.
if (process.platform === 'win32') {
  const fs = require('node:fs');
  const tty = require('node:tty');
  // Node.js puts the NUL device where a standard handle is missing, so a
  // missing console shows as a character device that is not a terminal.
  const missing = (fd) => {
    try {
      return !tty.isatty(fd) && fs.fstatSync(fd).isCharacterDevice();
    } catch {
      return true;
    }
  };
  // All three missing is the pseudo console child; npm, whose input alone
  // is missing (its output goes into pipes), is left as it is.
  const open = (name) => {
    try {
      // A bare "CONOUT$" would be taken as a file in the working folder.
      return fs.openSync(`\\\\.\\${name}`, 'r+');
    } catch {
      return -1;
    }
  };
  if ([0, 1, 2].every(missing)) {
    const input = open('CONIN$');
    const output = open('CONOUT$');
    const errors = open('CONOUT$');
    // Without any console (a detached process) there is nothing to bind.
    if (input >= 0 && output >= 0 && errors >= 0) {
      let streams = null;
      try {
        streams = [new tty.ReadStream(input), new tty.WriteStream(output), new tty.WriteStream(errors)];
      } catch {
        // A detached child (the fake browser) opens the names but gets no
        // console behind them; it runs without one, as it would on Windows.
      }
      if (streams) {
        ['stdin', 'stdout', 'stderr'].forEach((name, i) =>
          Object.defineProperty(process, name, { configurable: true, enumerable: true, get: () => streams[i] }));
        process.title = 'node';
      } else {
        for (const f of [input, output, errors]) fs.closeSync(f);
      }
    }
  }
}
