'use strict';
// Wine 8 only (loaded through NODE_OPTIONS=--require by the Wine runs, never
// by the product): Wine's socket layer refuses SO_KEEPALIVE on a socket that
// is still connecting, and libuv then fails the whole connect with UNKNOWN.
// npm's HTTP agent asks for keep-alive before connecting, so every registry
// request fails. Here the request waits until the socket is connected.
const net = require('node:net');

const setKeepAlive = net.Socket.prototype.setKeepAlive;
net.Socket.prototype.setKeepAlive = function (enable, delay) {
  if (this.connecting) {
    this.once('connect', () => setKeepAlive.call(this, enable, delay));
    return this;
  }
  return setKeepAlive.call(this, enable, delay);
};
