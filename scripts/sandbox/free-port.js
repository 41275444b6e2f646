#!/usr/bin/env node
// Prints a loopback port nothing listens on, below the system's range for
// outgoing connections. A port from that range (what listening on port 0
// gives) can be taken by a client that keeps connecting to it before its
// server is up: the connection meets itself and reads its own request back
// ("Expected HTTP/"), which the sandbox's browser stand-in once did while
// waiting for a gateway.
'use strict';
const fs = require('fs');
const net = require('net');

let start = 32768;
try {
  const first = Number(fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]);
  if (first >= 2048 && first <= 65535) start = first;
} catch {
  // Not Linux: keep the usual first port of the range.
}
const low = Math.floor(start / 2);

function attempt(left) {
  if (left === 0) {
    console.error('free-port: no free port found');
    process.exit(1);
  }
  const port = low + Math.floor(Math.random() * (start - low));
  const s = net.createServer();
  s.once('error', () => attempt(left - 1));
  s.listen(port, '127.0.0.1', () => s.close(() => console.log(port)));
}
attempt(200);
