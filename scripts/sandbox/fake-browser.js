#!/usr/bin/env node
// Stands in for the user's browser in the sandbox: named by $BROWSER, it is
// handed every address the wizard and the assistant open. A provider sign-in
// address is "approved" by calling its redirect_uri back with a code and the
// same state, as a signed-in user's browser would; any other address is
// fetched, and the address with its HTTP status is appended to
// $QUILL_FAKE_BROWSER_LOG (one JSON line each), so a test can check what was
// opened and whether the page answered.
'use strict';
const fs = require('fs');
const http = require('http');

const target = process.argv[2] || '';
const logFile = process.env.QUILL_FAKE_BROWSER_LOG;

function record(entry) {
  if (logFile) fs.appendFileSync(logFile, JSON.stringify(entry) + '\n');
}

function getOnce(url) {
  return new Promise((resolve) => {
    const req = http.get(url, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', (e) => resolve(`error: ${e.message}`));
    req.setTimeout(10000, () => req.destroy(new Error('timeout')));
  });
}

// The wizard opens the dashboard as its last act, a moment before the
// assistant has its gateway listening; a user facing "connection refused"
// reloads the page, so this browser retries for up to 60 seconds.
async function get(url) {
  const end = Date.now() + 60000;
  for (;;) {
    const status = await getOnce(url);
    if (!(typeof status === 'string' && status.includes('ECONNREFUSED')) || Date.now() > end) return status;
    await new Promise((r) => setTimeout(r, 500));
  }
}

(async () => {
  let url;
  try {
    url = new URL(target);
  } catch {
    record({ url: target, status: 'invalid address' });
    return;
  }
  const redirect = url.searchParams.get('redirect_uri');
  if (url.pathname.endsWith('/authorize') && redirect) {
    const back = new URL(redirect);
    back.searchParams.set('code', 'sandbox-code');
    back.searchParams.set('state', url.searchParams.get('state') || '');
    record({ url: target, kind: 'sign-in', status: await get(back.toString()) });
  } else if (url.protocol === 'http:') {
    record({ url: target, kind: 'page', status: await get(url.toString()) });
  } else {
    record({ url: target, kind: 'page', status: 'not fetched (not a loopback http address)' });
  }
})();
