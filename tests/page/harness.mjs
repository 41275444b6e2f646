// What the browser tests share: a page server of its own per test (the
// program copied into a fresh folder, so its page log starts empty), and
// Debian's chromium driven by playwright-core. The server is `quillomar
// serve`, or with a script the tests' own quillomar-scripted-serve (the same
// page server, with the status and install commands replayed).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));

export const quillomarBinary = process.env.QUILLOMAR_BIN ?? path.resolve(here, '../../build/linux/quillomar');
export const scriptedServeBinary =
  process.env.QUILLOMAR_SCRIPTED_SERVE_BIN ?? path.resolve(here, '../../build/linux/helpers/quillomar-scripted-serve');
export const screenshotDir = process.env.QUILL_SCREENSHOT_DIR ?? path.resolve(here, '../../build/linux/page-screenshots');

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

/**
 * Starts `quillomar serve` and waits for the address it prints. With `script`
 * (an object) the scripted server plays it instead; `env` is added to the environment;
 * `args` are extra arguments. The addresses handed to the "browser" ($BROWSER)
 * are recorded in the folder, one a line.
 */
export async function startServe({ script, env = {}, args = [] } = {}) {
  const dir = tempDir('quill-serve-');
  const source = script ? scriptedServeBinary : quillomarBinary;
  const bin = path.join(dir, path.basename(source));
  fs.copyFileSync(source, bin);
  fs.chmodSync(bin, 0o755);
  const opened = path.join(dir, 'opened.txt');
  const recorder = path.join(dir, 'browser.sh');
  fs.writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  const argv = script ? [...args] : ['serve', ...args];
  if (script) {
    fs.writeFileSync(path.join(dir, 'script.json'), JSON.stringify(script));
    argv.push('--script', path.join(dir, 'script.json'));
  }
  const child = spawn(bin, argv, {
    cwd: dir,
    env: { ...process.env, BROWSER: recorder, QUILLOMAR_MANUAL_URL: 'https://manual.example.test/guide', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`serve did not start: ${out} ${err}`)), 15000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+/);
      if (m) {
        clearTimeout(timer);
        resolve(m[0]);
      }
    });
    child.on('exit', (code) => reject(new Error(`serve exited with ${code}: ${err}`)));
  });
  const url = new URL(address);
  const token = url.searchParams.get('token');
  const base = url.origin;
  const authed = (p) => `${base}${p}${p.includes('?') ? '&' : '?'}token=${token}`;
  return {
    dir,
    address,
    base,
    port: Number(url.port),
    token,
    child,
    output: () => out,
    pageLog: () => {
      const file = path.join(dir, 'quillomar_install.log');
      return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
    },
    opened: () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []),
    // The scripted server lists them; `quillomar serve` only prints each
    // one ("[window] set_focus") before it answers the page.
    windowOps: async () =>
      script
        ? (await fetch(authed('/window-ops'))).json()
        : [...out.matchAll(/^\[window\] (\w+)$/gm)].map((m) => m[1]),
    /** Lets the scripted run go past its next pause. */
    proceed: async () => {
      const r = await fetch(authed('/script/continue'), { method: 'POST', headers: { Origin: base } });
      if (r.status !== 204) throw new Error(`continue: ${r.status}`);
    },
    /** Ends every open event stream, as a lost connection would. */
    dropEvents: async () => {
      const r = await fetch(authed('/script/drop-events'), { method: 'POST', headers: { Origin: base } });
      if (r.status !== 204) throw new Error(`drop-events: ${r.status}`);
    },
    stop: async () => {
      if (child.exitCode === null) {
        const gone = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await gone;
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** Debian's chromium, headless, with a fresh profile; the page's window size. */
export async function launchBrowser() {
  const profile = tempDir('quill-chromium-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    // Scroll bars as the window's web view draws them (headless mode hides them by default).
    ignoreDefaultArgs: ['--hide-scrollbars'],
    viewport: { width: 750, height: 550 },
    locale: 'zh-CN',
  });
  return {
    context,
    close: async () => {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Opens the served page; what it writes to its console is collected. */
export async function openPage(browser, serve) {
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  const consoleLines = [];
  page.on('console', (m) => consoleLines.push(m.text()));
  await page.goto(serve.address);
  return { page, consoleLines };
}

/** Polls what the page shows until `pick(shown)` equals `expected`; the last value seen. */
export async function until(page, pick, expected, timeout = 10000) {
  let last;
  await eventually(async () => {
    last = pick(await shown(page));
    return JSON.stringify(last) === JSON.stringify(expected);
  }, { timeout });
  return last;
}

export async function screenshot(page, name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
}

/**
 * Whether the spinner turns: its rotation, sampled twice `ms` apart, has
 * changed (the computed transform of a running animation).
 */
export async function spinnerTurns(page, ms = 120) {
  const angle = () =>
    page.evaluate(() => {
      const t = getComputedStyle(document.getElementById('spinner')).transform;
      if (!t || t === 'none') return null;
      const m = new DOMMatrix(t);
      return Math.atan2(m.b, m.a);
    });
  const a = await angle();
  await page.waitForTimeout(ms);
  const b = await angle();
  return a !== null && b !== null && Math.abs(a - b) > 0.01;
}

/** Waits until `fn` (async) returns a truthy value; its value. */
export async function eventually(fn, { timeout = 10000, interval = 50 } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > end) return last;
    await new Promise((r) => setTimeout(r, interval));
  }
}

/** What the page shows: the main button, the blocks around it, the step bar. */
export async function shown(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const btn = $('main-btn');
    return {
      label: $('main-btn-label').textContent,
      disabled: btn.disabled,
      classes: [...btn.classList].filter((c) => c.startsWith('btn-')),
      // What is rendered, not a property: an SVG element has no `hidden`.
      spinner: (() => {
        const css = getComputedStyle($('spinner'));
        return css.display !== 'none' && css.animationName === 'spin' && css.animationPlayState === 'running';
      })(),
      progressShown: !$('progress-block').hidden,
      progressWidth: $('progress-bar').style.width,
      detail: $('progress-detail').textContent,
      errorShown: !$('error-box').hidden,
      errorText: $('error-text').textContent,
      note: $('done-note').hidden ? '' : $('done-note').textContent,
      step1: [...$('step-1').classList].filter((c) => c !== 'step'),
      step2: [...$('step-2').classList].filter((c) => c !== 'step'),
      connectorDone: $('step-connector').classList.contains('done'),
    };
  });
}
