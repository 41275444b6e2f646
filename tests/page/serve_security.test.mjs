// Serve mode refuses what does not come from its own page: requests without
// the token, from another origin, or with a forged Host get 403 and run
// nothing. Raw HTTP (node:http), so every header is the test's to choose.
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { after, before, describe, test } from 'node:test';

import { eventually, startServe } from './harness.mjs';

let serve;
before(async () => {
  serve = await startServe({ script: { status: ['installed_only'] } });
});
after(async () => {
  await serve?.stop();
});

/** One request; resolves with {status, headers, body}. */
function request({ method = 'GET', path = '/', headers = {}, body, setHost = true }) {
  // A browser sends a body with its length, never chunked.
  if (body !== undefined) headers = { 'Content-Length': Buffer.byteLength(body), ...headers };
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: serve.port, method, path, headers, setHost, agent: false }, (res) => {
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (data += d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.on('error', reject);
    req.setTimeout(5000, () => req.destroy(new Error('timeout')));
    if (body !== undefined) req.write(body);
    req.end();
  });
}

/**
 * Opens /events with the token and returns the client id and a function
 * giving every data message received so far.
 */
function openEvents() {
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: '127.0.0.1', port: serve.port, path: '/events', agent: false,
      headers: { 'X-Quillomar-Token': serve.token },
    }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => {
        text += d;
        const m = text.match(/event: hello\ndata: \{"client":"([0-9a-f]+)"\}/);
        if (m) resolve({
          client: m[1],
          messages: () => [...text.matchAll(/^data: (.*)$/gm)].map((x) => x[1]).filter((x) => !x.includes('"client"')),
          close: () => req.destroy(),
        });
      });
    });
    req.on('error', reject);
    req.end();
  });
}

const own = () => `http://127.0.0.1:${serve.port}`;

describe('serve mode refusals', () => {
  test('the token is required on every route, in the query, a header or the cookie the first load set', async () => {
    for (const path of ['/', '/index.html', '/assets/index-DJkyLMeP.js', '/events', '/window-ops', '/script/continue']) {
      assert.equal((await request({ path })).status, 403, path);
      assert.equal((await request({ path: `${path}?token=${serve.token.slice(0, -1)}` })).status, 403, path);
      assert.equal((await request({ path: `${path}?token=${serve.token}x` })).status, 403, path);
      assert.equal((await request({ path, headers: { Cookie: `quillomar_token_${serve.port + 1}=${serve.token}` } })).status, 403, path);
    }
    const first = await request({ path: `/?token=${serve.token}` });
    assert.equal(first.status, 200);
    const cookie = first.headers['set-cookie'][0];
    assert.match(cookie, new RegExp(`^quillomar_token_${serve.port}=${serve.token};`));
    assert.match(cookie, /HttpOnly/);
    assert.match(cookie, /SameSite=Strict/);
    const pair = cookie.split(';')[0];
    assert.equal((await request({ path: '/assets/index-DJkyLMeP.js', headers: { Cookie: `a=b; ${pair}` } })).status, 200);
    assert.equal((await request({ path: '/window-ops', headers: { 'X-Quillomar-Token': serve.token } })).status, 200);
    const head = await request({ method: 'HEAD', path: `/assets/index-DJkyLMeP.js?token=${serve.token}` });
    const get = await request({ path: `/assets/index-DJkyLMeP.js?token=${serve.token}` });
    assert.equal(head.status, 200);
    assert.equal(head.body, '');
    assert.equal(Number(head.headers['content-length']), Buffer.byteLength(get.body));
    assert.equal(get.headers['content-type'], 'text/javascript; charset=utf-8');
    // Nothing answers with CORS permissions.
    assert.equal(first.headers['access-control-allow-origin'], undefined);
  });

  test('a forged Host is refused (DNS rebinding), whatever the token', async () => {
    const hosts = ['evil.test', `evil.test:${serve.port}`, '127.0.0.1', `127.0.0.1:${serve.port + 1}`, `127.0.0.1.evil.test:${serve.port}`];
    for (const host of hosts) {
      const r = await request({ path: `/?token=${serve.token}`, headers: { Host: host } });
      assert.equal(r.status, 403, `Host: ${host}`);
    }
    assert.equal((await request({ path: `/?token=${serve.token}`, setHost: false })).status, 403, 'no Host');
    assert.equal((await request({ path: `/?token=${serve.token}`, setHost: false, headers: [
      'Host', `127.0.0.1:${serve.port}`, 'Host', 'evil.test'] })).status, 403, 'two Hosts');
    assert.equal((await request({ path: `/?token=${serve.token}`, headers: { Host: `localhost:${serve.port}` } })).status, 200);
  });

  test('another origin cannot run a command, even with the token; nothing reaches the back end', async () => {
    const events = await openEvents();
    try {
      const post = (cmd, headers) => request({
        method: 'POST', path: '/bridge', body: JSON.stringify({ id: 1, cmd, args: cmd === 'write_log' ? { message: 'forged' } : {} }),
        headers: { 'Content-Type': 'application/json', 'X-Quillomar-Token': serve.token, 'X-Quillomar-Client': events.client, ...headers },
      });
      const forged = [
        { Origin: 'http://evil.test' },
        { Origin: `http://127.0.0.1:${serve.port + 1}` },
        { Origin: 'null' },
        {}, // a POST always carries an Origin from a browser
        { Origin: own(), 'Sec-Fetch-Site': 'cross-site' },
        { Origin: own(), 'Sec-Fetch-Site': 'same-site' },
      ];
      for (const headers of forged) {
        for (const cmd of ['window_close', 'write_log', 'start_install']) {
          assert.equal((await post(cmd, headers)).status, 403, `${cmd} ${JSON.stringify(headers)}`);
        }
      }
      // Requests without the token are refused the same way with the right origin.
      const noToken = await request({
        method: 'POST', path: '/bridge', body: '{"id":1,"cmd":"window_close"}',
        headers: { Origin: own(), 'X-Quillomar-Client': events.client },
      });
      assert.equal(noToken.status, 403);
      await new Promise((r) => setTimeout(r, 300));
      assert.deepEqual(await serve.windowOps(), []);
      assert.equal(serve.pageLog(), '');
      assert.deepEqual(events.messages(), []);
      // The same request from the page's own origin goes through.
      assert.equal((await post('window_close', { Origin: own(), 'Sec-Fetch-Site': 'same-origin' })).status, 204);
      assert.ok(await eventually(() => events.messages().includes('{"id":1,"ok":true,"value":null}')));
      assert.deepEqual(await serve.windowOps(), ['close']);
    } finally {
      events.close();
    }
  });

  test('a malformed bridge message is answered with an error; an unknown client is refused', async () => {
    const events = await openEvents();
    const opsBefore = await serve.windowOps();
    try {
      const send = (body, client = events.client) => request({
        method: 'POST', path: '/bridge', body,
        headers: { Origin: own(), 'X-Quillomar-Token': serve.token, 'X-Quillomar-Client': client },
      });
      assert.equal((await send('{"id": 5, "cmd": "window_close", "args": "x"}')).status, 204);
      assert.equal((await send('not json')).status, 204);
      assert.equal((await send('{"id":6,"cmd":"window_close"}', 'deadbeef')).status, 409);
      const replies = await eventually(() => events.messages().length >= 2 && events.messages().map((m) => JSON.parse(m)));
      assert.deepEqual(replies.map((r) => [r.id, r.ok]), [[5, false], [null, false]]);
      assert.deepEqual(await serve.windowOps(), opsBefore);
    } finally {
      events.close();
    }
  });

  test('only the loopback address 127.0.0.1 listens', async () => {
    const refused = await new Promise((resolve) => {
      const s = net.connect({ host: '127.0.0.2', port: serve.port });
      s.on('connect', () => { s.destroy(); resolve(false); });
      s.on('error', () => resolve(true));
    });
    assert.equal(refused, true);
  });
});
