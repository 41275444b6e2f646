#!/usr/bin/env node
// The sandbox's registry mirror on loopback: Node.js release files under
// /-/binary/node/ are served from a folder, every other request is passed to
// the local npm registry server (verdaccio) unchanged, Host header included,
// so the tarball addresses it writes point back at this mirror.
//
// Usage: node mirror.js --dist DIR --upstream http://127.0.0.1:PORT [--port N]
// Prints {"port": N} on its first output line once it listens.
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');

const args = process.argv.slice(2);
const opt = (name, def) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : def;
};
const distDir = path.resolve(opt('--dist', '.'));
const upstream = new URL(opt('--upstream', 'http://127.0.0.1:4873'));
const port = Number(opt('--port', '0'));
const binaryPrefix = '/-/binary/node/';

function serveBinary(req, res) {
  const rel = decodeURIComponent(req.url.split('?')[0].slice(binaryPrefix.length));
  const file = path.resolve(distDir, rel);
  // Never serve anything outside the dist folder.
  if (!file.startsWith(distDir + path.sep)) {
    res.writeHead(403).end();
    return;
  }
  fs.stat(file, (err, st) => {
    if (err || !st.isFile()) {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not found\n');
      return;
    }
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': st.size });
    if (req.method === 'HEAD') return res.end();
    fs.createReadStream(file).pipe(res);
  });
}

function proxy(req, res) {
  const up = http.request(
    { host: upstream.hostname, port: upstream.port, method: req.method, path: req.url, headers: req.headers },
    (ur) => {
      res.writeHead(ur.statusCode, ur.headers);
      ur.pipe(res);
    },
  );
  up.on('error', (e) => {
    if (!res.headersSent) res.writeHead(502, { 'content-type': 'text/plain' });
    res.end(`upstream error: ${e.message}\n`);
  });
  req.pipe(up);
}

const server = http.createServer((req, res) => {
  if (req.url.startsWith(binaryPrefix)) serveBinary(req, res);
  else proxy(req, res);
});
server.listen(port, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
for (const sig of ['SIGTERM', 'SIGINT']) process.on(sig, () => server.close(() => process.exit(0)));
