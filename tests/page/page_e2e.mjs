// End to end from the page: `quillomar serve` with the real back end inside
// the loopback sandbox (run by tests/e2e/page_install_e2e.sh, which sources
// the sandbox's env.sh first); Chromium presses the button and the page
// follows a whole fresh installation to its end.
import fs from 'node:fs';
import path from 'node:path';

import { launchBrowser, screenshot, shown, startServe } from './harness.mjs';

const LIMIT_MS = 20 * 60 * 1000;

function fail(message) {
  console.error(`PAGE E2E FAIL: ${message}`);
  process.exitCode = 1;
}

// The sandbox's fake browser approves the sign-in and opens the dashboard.
const serve = await startServe({ env: { BROWSER: process.env.BROWSER } });
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.goto(serve.address);
  await page.waitForFunction(() => document.getElementById('main-btn-label').textContent === '开始安装', null, { timeout: 30000 });
  await page.locator('#main-btn').click();
  const stages = [];
  const end = Date.now() + LIMIT_MS;
  let s;
  for (;;) {
    s = await shown(page);
    const stage = await page.locator('#main-btn').getAttribute('data-stage');
    if (stages[stages.length - 1] !== stage) {
      stages.push(stage);
      console.log(`page: ${stage} — ${s.label}${s.detail ? ` (${s.detail})` : ''}`);
    }
    if (stage === 'done' || stage === 'error' || Date.now() > end) break;
    await page.waitForTimeout(200);
  }
  await screenshot(page, 'e2e-end');
  if (s.label !== '✓ Kestrune 已在浏览器打开') {
    fail(`the page ended on "${s.label}" ${s.errorText}`);
  } else {
    for (const want of ['checking', 'installing_kestrune', 'configuring', 'completing', 'done'])
      if (!stages.includes(want)) fail(`the page never showed ${want}: ${stages.join(' → ')}`);
    // The status query after done moved the step bar on.
    await page.waitForFunction(() => document.getElementById('step-2').classList.contains('active'), null, { timeout: 30000 })
      .catch(() => fail('the step bar did not move to 开始使用'));
    const log = serve.pageLog();
    for (const want of ['=== 开始安装 Kestrune ===', '[状态] ', '[npm]', '安装完成'])
      if (!log.includes(want)) fail(`page log lacks "${want}"`);
    if (!(await serve.windowOps()).includes('set_focus')) fail('the window was not brought to the front');
    console.log(`page: ${stages.join(' → ')}; page log ${log.split('\n').length - 1} lines`);
  }
  if (process.exitCode) {
    const logs = path.join(serve.dir, 'logs');
    for (const f of fs.existsSync(logs) ? fs.readdirSync(logs) : []) {
      console.error(`--- ${f} (tail)`);
      console.error(fs.readFileSync(path.join(logs, f), 'utf8').split('\n').slice(-40).join('\n'));
    }
  }
} finally {
  await browser.close();
  await serve.stop();
}
