// The page in headless Chromium through the page server of `quillomar serve`,
// with the scripted back end (quillomar-scripted-serve) playing the install
// runs. Saves screenshots of
// the five looks of the page under build/linux/page-screenshots/.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, screenshot, shown, spinnerTurns, startServe, until, eventually } from './harness.mjs';

const emit = (status, progress, detail = '', extra = {}) => ({
  emit: { status, progress, detail, error: null, log: null, ...extra },
});
const log = (line) => ({ emit: { status: '', progress: 0, detail: '', error: null, log: line } });
const PAUSE = { pause: true };
const LOG_LINE = /^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] (.*)$/;

/**
 * The page log's messages. Each entry starts with a millisecond timestamp; a
 * message with line feeds in it (an error text with its log path) goes on
 * over the following lines.
 */
function pageLogMessages(serve) {
  const messages = [];
  for (const line of serve.pageLog().replace(/\n$/, '').split('\n')) {
    if (line === '' && messages.length === 0) continue;
    const m = line.match(LOG_LINE);
    if (m) messages.push(m[1]);
    else {
      assert.ok(messages.length > 0, `page log starts without a millisecond timestamp: ${line}`);
      messages[messages.length - 1] += `\n${line}`;
    }
  }
  return messages;
}

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function withServe(options, body) {
  const serve = await startServe(options);
  const page = await browser.context.newPage();
  try {
    await body(serve, page);
  } finally {
    await page.close();
    await serve.stop();
  }
}

async function open(serve, page) {
  const consoleLines = [];
  page.on('console', (m) => consoleLines.push(m.text()));
  await page.goto(serve.address);
  return consoleLines;
}

// Where the main button is: it must not move between stages.
const buttonTop = async (page) => (await page.locator('#main-btn').boundingBox()).y;
const nearly = (tops) => Object.values(tops).every((y) => Math.abs(y - tops.idle) <= 3);

describe('start-up', () => {
  test('idle labels and step bar for the three installation states; a failed query keeps 开始安装', async () => {
    const script = { status: ['not_installed', 'installed_only', 'installed_configured', 'unknown_state', { fail: '读取失败' }] };
    await withServe({ script }, async (serve, page) => {
      await open(serve, page);
      const cases = [
        ['开始安装', ['active'], [], false],
        ['继续配置', ['active'], [], false],
        ['打开 Kestrune', ['done'], ['active'], true],
        ['', ['active'], [], false],
      ];
      for (const [i, [label, step1, step2, connector]] of cases.entries()) {
        if (i > 0) await page.reload();
        // Enabled once the back end has said that no run is under way.
        const seen = await until(page, (s) => [s.label, s.step1, s.step2, s.connectorDone, s.disabled],
          [label, step1, step2, connector, false]);
        assert.deepEqual(seen, [label, step1, step2, connector, false], `status answer ${i}`);
        const idle = await shown(page);
        assert.equal(idle.progressShown || idle.errorShown || idle.spinner, false);
        if (i === 0) {
          await page.waitForTimeout(350); // the step circle's colour transition
          await screenshot(page, 'idle');
        }
        if (i === 2) {
          // The done step shows its check mark instead of its number.
          assert.equal(await page.locator('#step-1 .step-check').isVisible(), true);
          assert.equal(await page.locator('#step-1 .step-number').isVisible(), false);
          assert.equal(await page.locator('#step-2 .step-number').textContent(), '2');
        }
      }
      const lines = [];
      page.on('console', (m) => lines.push(m.text()));
      await page.reload();
      assert.ok(await eventually(() => lines.some((l) => l.startsWith('初始化失败:') && l.includes('读取失败'))), lines.join('\n'));
      // The button offers its label once the back end has said no run is under way.
      assert.equal(await until(page, (v) => v.label, '开始安装'), '开始安装');
      assert.equal(await page.title(), 'CorvaleAI一键部署');
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
      // Nothing of the page log was written by merely opening the page.
      assert.equal(serve.pageLog(), '');
    });
  });
});

describe('install run', () => {
  test('through the busy stages and browser sign-in to done', async () => {
    const script = {
      status: ['not_installed', 'installed_configured'],
      runs: [[
        PAUSE,
        emit('checking', 2),
        emit('downloading_node', 15, '正在下载 Node.js 安装包 (12.3 MB / 30.1 MB)'),
        log('[node] 下载地址: /-/binary/node/v22.14.0/node-v22.14.0-x64.msi'),
        PAUSE,
        emit('installing_node', 30, '正在安装 Node.js'),
        emit('installing_kestrune', 45, '正在安装 kestrune-cn'),
        emit('configuring', 60, '正在运行初始化向导'),
        PAUSE,
        emit('waiting_oauth', 70, '请在浏览器中完成千问账号授权'),
        PAUSE,
        emit('completing', 90, '正在启动网关'),
        PAUSE,
        emit('done', 100, 'Kestrune 已启动'),
      ]],
    };
    await withServe({ script }, async (serve, page) => {
      await open(serve, page);
      await until(page, (s) => s.label, '开始安装');
      const tops = { idle: await buttonTop(page) };
      // A double click starts one run, not two.
      await page.locator('#main-btn').dblclick();
      let s = await until(page, (v) => [v.label, v.detail], ['正在检测系统环境...', '正在检测 Node.js...']);
      s = await shown(page);
      assert.deepEqual([s.disabled, s.spinner, s.progressShown, s.classes], [true, true, true, ['btn-loading']]);
      assert.ok(await spinnerTurns(page), 'the spinner turns while the run is busy');

      await serve.proceed();
      await until(page, (v) => v.label, '正在下载 Node.js... 15%');
      s = await shown(page);
      assert.equal(s.progressWidth, '15%');
      assert.equal(s.detail, '正在下载 Node.js 安装包 (12.3 MB / 30.1 MB)');
      assert.ok(s.spinner && (await spinnerTurns(page)), 'the spinner still turns in the next busy stage');
      await page.waitForTimeout(350); // the bar's width transition, for the picture
      await screenshot(page, 'busy');
      tops.busy = await buttonTop(page);
      // Pressing a disabled button does nothing.
      await page.locator('#main-btn').click({ force: true });

      await serve.proceed();
      await until(page, (v) => [v.label, v.progressWidth], ['正在初始化配置...', '60%']);
      await serve.proceed();
      s = await until(page, (v) => [v.label, v.disabled, v.classes, v.progressShown, v.spinner],
        ['请在浏览器中完成千问账号授权...', true, ['btn-oauth'], false, false]);
      assert.deepEqual(s, ['请在浏览器中完成千问账号授权...', true, ['btn-oauth'], false, false]);
      await screenshot(page, 'waiting_oauth');
      tops.waiting_oauth = await buttonTop(page);

      await serve.proceed();
      await until(page, (v) => [v.label, v.progressShown], ['正在启动 Kestrune...', true]);
      await serve.proceed();
      s = await until(page, (v) => [v.label, v.disabled, v.classes, v.progressShown, v.step1, v.step2],
        ['✓ Kestrune 已在浏览器打开', true, ['btn-done'], false, ['done'], ['active']]);
      assert.deepEqual(s, ['✓ Kestrune 已在浏览器打开', true, ['btn-done'], false, ['done'], ['active']]);
      await page.waitForTimeout(350); // the step bar's colour transition
      await screenshot(page, 'done');
      tops.done = await buttonTop(page);
      assert.ok(nearly(tops), JSON.stringify(tops));

      assert.ok((await eventually(() => serve.windowOps())).includes('set_focus'));
      const messages = await eventually(() => {
        const m = pageLogMessages(serve);
        return m.includes('安装完成') && m;
      });
      // write_log is fired without waiting, so lines may land in any order.
      assert.deepEqual([...messages].sort(), [
        '=== 开始安装 Kestrune ===',
        '[状态] 正在下载 Node.js 安装包 (12.3 MB / 30.1 MB)',
        '[node] 下载地址: /-/binary/node/v22.14.0/node-v22.14.0-x64.msi',
        '[状态] 正在安装 Node.js',
        '[状态] 正在安装 kestrune-cn',
        '[状态] 正在运行初始化向导',
        '[状态] 请在浏览器中完成千问账号授权',
        '[状态] 正在启动网关',
        '[状态] Kestrune 已启动',
        '安装完成',
      ].sort());
    });
  });

  test('an error shows its box; a press keeps the last progress, 重试 starts afresh', async () => {
    const errorText = 'npm 安装失败: exit code: 1\n\n📋 日志文件：/home/张三/logs/install_1.log';
    const failing = [emit('checking', 2), emit('installing_kestrune', 45, '正在安装 kestrune-cn'),
      { emit: { status: 'error', progress: 0, detail: '', error: errorText, log: null } }, { reject: 'npm 安装失败: exit code: 1' }];
    const script = {
      status: ['installed_only'],
      runs: [
        failing,
        // A run that fails without an error event leaves the bar where it was.
        [emit('checking', 2), emit('installing_kestrune', 45, '正在安装 kestrune-cn'), { reject: '网络不可用' }],
        [PAUSE, emit('checking', 5), { reject: '网络仍不可用' }],
        [PAUSE, emit('checking', 5), emit('done', 100)],
      ],
    };
    await withServe({ script }, async (serve, page) => {
      await open(serve, page);
      await until(page, (s) => s.label, '继续配置');
      await page.locator('#main-btn').click();
      let s = await until(page, (v) => [v.errorShown, v.label, v.disabled, v.classes], [true, '继续配置', false, ['btn-error']]);
      assert.deepEqual(s, [true, '继续配置', false, ['btn-error']]);
      // The rejection's text replaces the event's; both were logged.
      s = await until(page, (v) => v.errorText, '❌ npm 安装失败: exit code: 1');
      assert.equal(s, '❌ npm 安装失败: exit code: 1');
      assert.equal(await page.locator('#retry-btn').textContent(), '重试');
      // The pointer off the button, so the picture shows the stage's colour and not the hover's.
      await page.mouse.move(5, 540);
      await page.waitForTimeout(350);
      await screenshot(page, 'error');
      // The box is drawn below the button, where the layout puts it.
      const [btn, box] = [await page.locator('#main-btn').boundingBox(), await page.locator('#error-box').boundingBox()];
      assert.ok(box.y >= btn.y + btn.height, `${JSON.stringify(btn)} ${JSON.stringify(box)}`);
      const messages = await eventually(() => {
        const m = pageLogMessages(serve);
        return m.some((x) => x.startsWith('安装失败')) && m;
      });
      assert.ok(messages.includes(`[错误] ${errorText}`), messages.join('\n'));
      assert.ok(messages.includes('安装失败: npm 安装失败: exit code: 1'), messages.join('\n'));

      await page.locator('#main-btn').click();
      await until(page, (v) => [v.errorText, v.errorShown], ['❌ 网络不可用', true]);
      // The main button in the error stage: no reset, the bar keeps 45 %.
      await page.locator('#main-btn').click();
      s = await until(page, (v) => [v.label, v.errorShown, v.progressWidth], ['正在检测系统环境...', false, '45%']);
      assert.deepEqual(s, ['正在检测系统环境...', false, '45%']);
      await serve.proceed();
      await until(page, (v) => [v.errorText, v.errorShown], ['❌ 网络仍不可用', true]);

      // 重试 resets first: the bar starts from nothing. A press on it is no drag.
      await page.locator('#retry-btn').click();
      s = await until(page, (v) => [v.label, v.errorShown, v.progressWidth], ['正在检测系统环境...', false, '0%']);
      assert.deepEqual(s, ['正在检测系统环境...', false, '0%']);
      await serve.proceed();
      await until(page, (v) => v.label, '✓ Kestrune 已在浏览器打开');
      assert.ok(!(await serve.windowOps()).includes('start_drag'));
      const runs = pageLogMessages(serve).filter((m) => m === '=== 开始安装 Kestrune ===');
      assert.equal(runs.length, 4);
    });
  });
});

describe('a run outlives the page', () => {
  // Every label and disabled flag the main button shows, from the first
  // paint of each load on, recorded in the page itself.
  const RECORD_BUTTON = () => {
    window.__buttonSeen = [];
    document.addEventListener('DOMContentLoaded', () => {
      const label = document.getElementById('main-btn-label');
      const btn = document.getElementById('main-btn');
      const record = () => {
        const seen = [label.textContent, btn.disabled];
        const last = window.__buttonSeen.at(-1);
        if (!last || last[0] !== seen[0] || last[1] !== seen[1]) window.__buttonSeen.push(seen);
      };
      record();
      new MutationObserver(record).observe(btn, { subtree: true, childList: true, characterData: true, attributes: true });
    });
  };
  const buttonSeen = (page) => page.evaluate(() => window.__buttonSeen);
  const offersStart = (seen) => seen.some(([label, disabled]) => label === '开始安装' && !disabled);

  test('a reload mid-run shows the run where it stands and follows it to its end, never offering 开始安装', async () => {
    const script = {
      status: ['not_installed'],
      runs: [[
        emit('checking', 2),
        emit('installing_kestrune', 45, '正在安装 kestrune-cn'),
        log('[npm] added 1 package'),
        PAUSE,
        emit('configuring', 60, '正在运行初始化向导'),
        PAUSE,
        emit('completing', 90, '正在启动网关'),
        PAUSE,
        emit('done', 100, 'Kestrune 已启动'),
      ]],
    };
    await withServe({ script }, async (serve, page) => {
      await page.addInitScript(RECORD_BUTTON);
      await open(serve, page);
      await until(page, (s) => s.label, '开始安装');
      await page.locator('#main-btn').click();
      await until(page, (s) => [s.label, s.detail], ['正在安装 Kestrune...', '正在安装 kestrune-cn']);

      // F5 in the window: a new page, the run goes on in the back end.
      await page.reload();
      let s = await until(page, (v) => [v.label, v.detail, v.disabled, v.progressWidth, v.classes],
        ['正在安装 Kestrune...', '正在安装 kestrune-cn', true, '45%', ['btn-loading']]);
      assert.deepEqual(s, ['正在安装 Kestrune...', '正在安装 kestrune-cn', true, '45%', ['btn-loading']]);
      await page.locator('#main-btn').click({ force: true });
      await serve.proceed();
      await until(page, (v) => [v.label, v.progressWidth], ['正在初始化配置...', '60%']);

      // Reloaded again, then the event stream is lost while the run ends:
      // the page asks again once it is back and shows how the run ended.
      await page.reload();
      await until(page, (v) => v.label, '正在初始化配置...');
      await serve.dropEvents();
      await serve.proceed();
      await serve.proceed();
      s = await until(page, (v) => [v.label, v.disabled, v.classes], ['✓ Kestrune 已在浏览器打开', true, ['btn-done']]);
      assert.deepEqual(s, ['✓ Kestrune 已在浏览器打开', true, ['btn-done']]);
      assert.ok(!offersStart(await buttonSeen(page)), JSON.stringify(await buttonSeen(page)));
      assert.ok(await eventually(async () => (await serve.windowOps()).includes('set_focus')));
      // One run: the reloads neither started another nor logged the run's lines twice.
      const messages = await eventually(() => {
        const m = pageLogMessages(serve);
        return m.includes('安装完成') && m;
      });
      assert.equal(messages.filter((m) => m === '=== 开始安装 Kestrune ===').length, 1, messages.join('\n'));
      assert.equal(messages.filter((m) => m === '[状态] 正在安装 kestrune-cn').length, 1, messages.join('\n'));

      // The run is over: a fresh load offers the idle label again.
      await page.reload();
      await until(page, (v) => [v.label, v.disabled], ['开始安装', false]);
    });
  });
});

describe('window', () => {
  test('drags start only from primary presses outside buttons; window buttons; no context menu', async () => {
    await withServe({ script: { status: ['not_installed'] } }, async (serve, page) => {
      await open(serve, page);
      await until(page, (s) => s.label, '开始安装');
      const ops = async () => serve.windowOps();
      const press = async (x, y, button = 'left') => {
        await page.mouse.move(x, y);
        await page.mouse.down({ button });
        await page.mouse.up({ button });
      };
      const centre = async (sel) => {
        const b = await page.locator(sel).boundingBox();
        return [b.x + b.width / 2, b.y + b.height / 2];
      };
      // No drag: the window buttons, the manual button, the main button, other mouse buttons.
      for (const sel of ['#btn-minimize', '#btn-close', '#tutorial-btn', '#main-btn']) {
        const [x, y] = await centre(sel);
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.up({ button: 'left' });
        await page.waitForTimeout(50);
      }
      await press(300, 22, 'right');
      await press(300, 22, 'middle');
      await page.waitForTimeout(300);
      let seen = await ops();
      assert.ok(!seen.includes('start_drag'), JSON.stringify(seen));
      // Primary presses on the title bar, on empty page and on the bottom strip beside the manual button.
      await press(300, 22);
      await eventually(async () => (await ops()).filter((o) => o === 'start_drag').length === 1);
      await press(120, 300);
      const [, tutorialY] = await centre('#tutorial-btn');
      await press(400, tutorialY);
      seen = await eventually(async () => {
        const o = await ops();
        return o.filter((x) => x === 'start_drag').length === 3 && o;
      });
      assert.ok(seen, JSON.stringify(await ops()));
      assert.ok(seen.includes('minimize') && seen.includes('close'), JSON.stringify(seen));
      assert.ok(seen.indexOf('minimize') < seen.indexOf('close'));
      // The manual button opened the manual outside.
      assert.ok(await eventually(() => serve.opened().includes('https://manual.example.test/guide')), serve.opened().join());
      const prevented = await page.evaluate(() => {
        const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
        return !document.querySelector('.product-desc').dispatchEvent(e);
      });
      assert.equal(prevented, true);
    });
  });

  test('the support popup sits under its trigger, never nearer than 8 px to the left edge', async () => {
    await withServe({ script: { status: ['not_installed'] } }, async (serve, page) => {
      await open(serve, page);
      const check = async () => {
        await page.mouse.move(5, 300);
        await page.locator('#service-trigger').hover();
        await page.locator('#service-popup').waitFor({ state: 'visible' });
        const t = await page.locator('#service-trigger').boundingBox();
        const p = await page.locator('#service-popup').boundingBox();
        const a = await page.locator('#service-popup-arrow').evaluate((el) => parseFloat(el.style.left));
        const centre = t.x + t.width / 2;
        assert.equal(p.width, 160);
        assert.ok(Math.abs(p.y - (t.y + t.height + 8)) < 0.5, `top ${p.y}`);
        assert.ok(Math.abs(p.x + a + 6 - centre) < 0.5, 'arrow points at the trigger centre');
        // Above everything: the topmost element at the popup's centre is in it.
        const onTop = await page.evaluate(([x, y]) => !!document.elementFromPoint(x, y)?.closest('#service-popup'),
          [p.x + p.width / 2, p.y + p.height / 2]);
        assert.ok(onTop);
        return { p, centre };
      };
      const right = await check();
      assert.ok(Math.abs(right.p.x - (right.centre - 80)) < 0.5);
      await page.mouse.move(300, 300);
      await page.locator('#service-popup').waitFor({ state: 'hidden' });
      // The trigger moved to the left edge: the popup stops at 8 px, the arrow still on the trigger.
      await page.addStyleTag({ content: '.titlebar-service { position: fixed; left: 0; top: 8px; }' });
      const left = await check();
      assert.ok(left.centre - 80 < 8, `trigger centre ${left.centre}`);
      assert.equal(left.p.x, 8);
    });
  });

  test('Ctrl-click on an http link opens it outside; the page stays; other schemes are not handed over', async () => {
    await withServe({ script: { status: ['not_installed'] } }, async (serve, page) => {
      await open(serve, page);
      await until(page, (s) => s.label, '开始安装');
      await page.evaluate(() => {
        const add = (id, href, target = '') => {
          const a = document.createElement('a');
          Object.assign(a, { id, href, target, textContent: id });
          a.style.cssText = 'position:fixed;left:20px;z-index:5;display:block';
          a.style.top = `${60 + document.querySelectorAll('a').length * 24}px`;
          document.body.append(a);
        };
        add('plain', 'http://docs.example.test/a?b=1');
        add('blank', 'https://docs.example.test/blank', '_blank');
        add('file', 'file:///etc/passwd', '_blank');
        // Whatever the web view would do with it, the test page stays put.
        document.getElementById('file').addEventListener('click', (e) => e.preventDefault());
      });
      const pagesBefore = browser.context.pages().length;
      await page.locator('#plain').click({ modifiers: ['Control'] });
      await page.locator('#blank').click();
      await page.locator('#file').click({ modifiers: ['Control'] });
      const opened = await eventually(() => serve.opened().length >= 2 && serve.opened());
      await page.waitForTimeout(300);
      // Each click is its own request; the two openers may finish in either order.
      assert.deepEqual(serve.opened().sort(), ['http://docs.example.test/a?b=1', 'https://docs.example.test/blank']);
      assert.ok(opened);
      assert.equal(new URL(page.url()).pathname, '/');
      assert.equal(browser.context.pages().length, pagesBefore);
      // The token left the address bar once the page had loaded.
      assert.equal(new URL(page.url()).search, '');
    });
  });
});

describe('when things go slowly or wrong', () => {
  // Holds the page's `current_install_run` question for `ms`, as a slow back end would.
  async function slowRunQuestion(page, ms) {
    await page.route('**/bridge*', async (route) => {
      const body = route.request().postData() ?? '';
      if (body.includes('"current_install_run"')) await new Promise((r) => setTimeout(r, ms));
      await route.continue();
    });
  }

  test('a slow start says it is checking; retries and warnings show; the restart warning stays on the done screen', async () => {
    const rerun = '网络不稳定，正在重新安装 Kestrune（第 1 次）...';
    const restart = '⚠ Node.js 已安装，需要重新启动电脑后才能完全生效';
    const script = {
      status: ['not_installed', 'installed_configured'],
      runs: [[
        emit('installing_node', 55, restart),
        emit('installing_node', 70, 'Node.js 安装完成'),
        emit('installing_kestrune', 72, '正在安装 Kestrune（约需1分钟）...'),
        emit('installing_kestrune', 72, rerun),
        PAUSE,
        emit('done', 100, '安装完成！Kestrune 已在浏览器中打开 ✓'),
      ]],
    };
    await withServe({ script }, async (serve, page) => {
      await slowRunQuestion(page, 1500);
      await open(serve, page);
      let s = await until(page, (v) => [v.label, v.disabled, v.spinner], ['正在检测...', true, true]);
      assert.deepEqual(s, ['正在检测...', true, true]);
      assert.ok(await spinnerTurns(page));
      await screenshot(page, 'starting');
      await until(page, (v) => [v.label, v.disabled, v.spinner], ['开始安装', false, false]);
      await page.unroute('**/bridge*');
      const tops = { idle: await buttonTop(page) };

      await page.locator('#main-btn').click();
      s = await until(page, (v) => [v.detail, v.progressWidth, v.label], [rerun, '72%', '正在安装 Kestrune...']);
      assert.deepEqual(s, [rerun, '72%', '正在安装 Kestrune...']);
      // The detail is the polite live region a screen reader follows.
      assert.equal(await page.getByRole('status').filter({ hasText: rerun }).count(), 1);
      await page.waitForTimeout(350); // the bar's width transition, for the picture
      await screenshot(page, 'npm_rerun');
      await serve.proceed();
      s = await until(page, (v) => [v.label, v.note], ['✓ Kestrune 已在浏览器打开', restart]);
      assert.deepEqual(s, ['✓ Kestrune 已在浏览器打开', restart]);
      const note = await page.locator('#done-note').boundingBox();
      assert.ok(note.height < 20, `one line: ${note.height}`);
      tops.done = await buttonTop(page);
      assert.ok(nearly(tops), JSON.stringify(tops));
      // Clear of the bottom bar's manual button below it.
      const manual = await page.locator('#tutorial-btn').boundingBox();
      assert.ok(note.y + note.height <= manual.y, `${JSON.stringify(note)} above ${JSON.stringify(manual)}`);
      await page.waitForTimeout(350);
      await screenshot(page, 'done_restart_note');
    });
  });

  test('a 3,000-character error can be read to its end, selected and copied with the log path', async () => {
    const logPath = '/home/张三/.local/state/quillomar/logs/install_1767484800.log';
    const tail = 'npm error 最后一行：请把这一段发给客服';
    const long = `npm 安装失败（退出码 Some(1)）：${'npm error network request to the registry failed, reason: ETIMEDOUT\n'.repeat(44)}${tail}`;
    assert.ok(long.length >= 3000);
    const script = {
      status: ['not_installed'],
      runs: [[
        PAUSE,
        emit('installing_kestrune', 72, '正在安装 Kestrune（约需1分钟）...'),
        PAUSE,
        { emit: { status: 'error', progress: 0, detail: '', error: `${long}\n\n📋 日志文件：${logPath}`, log: null } },
        { reject: long },
      ]],
    };
    await withServe({ script }, async (serve, page) => {
      await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: serve.base });
      await open(serve, page);
      await until(page, (v) => v.label, '开始安装');
      const idleTop = await buttonTop(page);
      await page.locator('#main-btn').click();
      await serve.proceed();
      await until(page, (v) => v.detail, '正在安装 Kestrune（约需1分钟）...');
      const busyTop = await buttonTop(page);
      await serve.proceed();
      await until(page, (v) => [v.errorShown, v.errorText], [true, `❌ ${long}`]);
      const box = await page.locator('#error-text').evaluate((el) => ({
        scrollHeight: el.scrollHeight,
        clientHeight: el.clientHeight,
        scrollbar: el.offsetWidth - el.clientWidth,
        lineHeight: parseFloat(getComputedStyle(el).lineHeight),
        userSelect: getComputedStyle(el).userSelect,
      }));
      // It scrolls, shows that it does, and shows whole lines.
      assert.ok(box.scrollHeight > box.clientHeight, JSON.stringify(box));
      assert.ok(box.scrollbar > 0, `a visible scroll bar: ${JSON.stringify(box)}`);
      assert.equal(box.clientHeight % box.lineHeight, 0, JSON.stringify(box));
      assert.equal(box.userSelect, 'text');
      const fade = () => page.locator('#error-text').evaluate((el) => el.classList.contains('has-more') && getComputedStyle(el).maskImage !== 'none');
      assert.equal(await fade(), true, 'more below: the last line fades');
      await page.mouse.move(5, 540);
      await page.waitForTimeout(350);
      await screenshot(page, 'error_long');
      const errorTop = await buttonTop(page);
      // The button keeps its place from idle to busy; a long error below it
      // moves it up by no more than the box's five lines need.
      assert.ok(nearly({ idle: idleTop, busy: busyTop }), `${idleTop} ${busyTop}`);
      assert.ok(idleTop - errorTop <= 110, `${idleTop} ${errorTop}`);
      // The keyboard reaches the end: the text takes the focus and scrolls with End.
      await page.locator('#error-text').focus();
      await page.keyboard.press('End');
      const lastLineVisible = await eventually(() => page.locator('#error-text').evaluate((el) => {
        const range = document.createRange();
        range.selectNodeContents(el.firstChild);
        range.setStart(el.firstChild, el.firstChild.length - 5);
        const r = range.getBoundingClientRect();
        const b = el.getBoundingClientRect();
        return r.bottom <= b.bottom + 1 && r.top >= b.top - 1;
      }));
      assert.ok(lastLineVisible, 'the last line is scrolled into view');
      assert.ok(await eventually(async () => !(await fade())), 'at the end, no fade');
      // A drag with the mouse selects text in it (and starts no window drag).
      const t = await page.locator('#error-text').boundingBox();
      await page.mouse.move(t.x + 4, t.y + 4);
      await page.mouse.down();
      await page.mouse.move(t.x + t.width - 20, t.y + 30, { steps: 5 });
      await page.mouse.up();
      const selected = await page.evaluate(() => String(getSelection()));
      assert.ok(selected.length > 10 && long.includes(selected.replace(/^❌ /, '').slice(0, 10)), selected);
      assert.ok(!(await serve.windowOps()).includes('start_drag'));

      await page.getByRole('button', { name: /复制/ }).click();
      assert.equal(await eventually(async () => {
        const t = await page.locator('#copy-btn').textContent();
        return t !== '复制' && t;
      }), '已复制');
      const copied = await page.evaluate(() => navigator.clipboard.readText());
      // The rejection's text is what the box shows; the copy adds the log path it lacks.
      assert.equal(copied, `${long}\n\n📋 日志文件：${logPath}`);
    });
  });

  test('keyboard only: Tab and Enter work the whole page; the roles are in the accessibility tree', async () => {
    const script = {
      status: ['not_installed', 'installed_configured'],
      runs: [
        [emit('installing_kestrune', 72, '正在安装 Kestrune（约需1分钟）...'), PAUSE, { reject: 'npm 安装失败' }],
        [PAUSE, emit('done', 100, '安装完成！Kestrune 已在浏览器中打开 ✓')],
      ],
    };
    await withServe({ script }, async (serve, page) => {
      await open(serve, page);
      await until(page, (v) => v.label, '开始安装');
      const focused = () => page.evaluate(() => document.activeElement?.id ?? '');
      // The main button has the focus from the start, without a focus ring.
      assert.equal(await eventually(async () => (await focused()) === 'main-btn' && 'main-btn'), 'main-btn');
      assert.equal(await page.locator('#main-btn').evaluate((el) => el.matches(':focus-visible')), false);
      const tree = await page.locator('body').ariaSnapshot();
      for (const part of ['button "联系客服"', 'button "最小化"', 'button "关闭"', 'button "开始安装"', 'button "使用教程"']) {
        assert.ok(tree.includes(part), `${part} in\n${tree}`);
      }
      assert.equal(await page.locator('#step-1').getAttribute('aria-current'), 'step');
      assert.equal(await page.locator('#step-2').getAttribute('aria-current'), null);

      // The support entry: Shift+Tab from the main button goes back through the window buttons to it.
      for (let i = 0; i < 3; i++) await page.keyboard.press('Shift+Tab');
      assert.equal(await focused(), 'service-trigger');
      await page.keyboard.press('Enter');
      await page.locator('#service-popup').waitFor({ state: 'visible' });
      await page.keyboard.press('Escape');
      await page.locator('#service-popup').waitFor({ state: 'hidden' });
      await page.keyboard.press(' ');
      await page.locator('#service-popup').waitFor({ state: 'visible' });
      await page.keyboard.press(' ');
      await page.locator('#service-popup').waitFor({ state: 'hidden' });

      // Back to the main button; Enter starts the run.
      for (let i = 0; i < 3; i++) await page.keyboard.press('Tab');
      assert.equal(await focused(), 'main-btn');
      await page.keyboard.press('Enter');
      await until(page, (v) => v.detail, '正在安装 Kestrune（约需1分钟）...');
      const bar = page.getByRole('progressbar', { name: '安装进度' });
      assert.equal(await bar.getAttribute('aria-valuenow'), '72');
      assert.equal(await page.getByRole('status').filter({ hasText: '正在安装 Kestrune（约需1分钟）...' }).count(), 1);
      await serve.proceed();
      await until(page, (v) => v.errorShown, true);
      assert.equal(await page.getByRole('alert').count(), 1);
      // In the error box: Tab reaches 复制 and 重试; Enter on 重试 runs again to the end.
      const reached = [];
      for (let i = 0; i < 6 && (await focused()) !== 'retry-btn'; i++) {
        await page.keyboard.press('Tab');
        reached.push(await focused());
      }
      assert.ok(reached.includes('copy-btn') && reached.at(-1) === 'retry-btn', reached.join());
      await page.keyboard.press('Enter');
      await until(page, (v) => v.label, '正在检测系统环境...');
      await serve.proceed();
      await until(page, (v) => v.label, '✓ Kestrune 已在浏览器打开');
      assert.equal(await eventually(async () => (await page.locator('#step-2').getAttribute('aria-current')) === 'step'), true);
      // Nothing of this was done with the mouse: no drag was ever started.
      assert.ok(!(await serve.windowOps()).includes('start_drag'));
    });
  });
});
