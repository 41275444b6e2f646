// The page's state rules (ui/assets/state.js) under Node's test runner.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  applyProgress,
  beginRun,
  buttonLabel,
  errorCopyText,
  currentStep,
  initialState,
  opensOutside,
  popupPlacement,
  pressAction,
  resetForRetry,
  resumeRun,
  runRejected,
  shouldStartDrag,
  view,
} from '../../ui/assets/state.js';

// A page that has heard from the back end whether a run is under way and
// what is installed.
const at = (fields) => ({ ...initialState(), runKnown: true, statusKnown: true, ...fields });
// One that knows what is installed, and is still to hear about a run.
const statusAnswered = () => ({ ...initialState(), statusKnown: true });
const logsOf = (effects) => effects.filter((e) => 'log' in e).map((e) => e.log);

describe('labels', () => {
  test('idle label by installation state, also in the error stage and for unknown stages', () => {
    const cases = [
      ['not_installed', '开始安装'],
      ['installed_only', '继续配置'],
      ['installed_configured', '打开 Kestrune'],
      ['repair_needed', ''],
      ['', ''],
      ['__proto__', ''],
      ['toString', ''],
    ];
    for (const [installState, label] of cases) {
      for (const stage of ['idle', 'error', 'rebooting', 'constructor']) {
        assert.equal(buttonLabel(at({ installState, stage })), label, `${installState} / ${stage}`);
      }
    }
  });

  test('button label by stage', () => {
    const cases = [
      ['checking', 0, '正在检测系统环境...'],
      ['downloading_node', 0, '正在下载 Node.js... 0%'],
      ['downloading_node', 37, '正在下载 Node.js... 37%'],
      ['installing_node', 40, '正在安装 Node.js...'],
      ['installing_kestrune', 50, '正在安装 Kestrune...'],
      ['configuring', 60, '正在初始化配置...'],
      ['waiting_oauth', 70, '请在浏览器中完成千问账号授权...'],
      ['completing', 90, '正在启动 Kestrune...'],
      ['done', 100, '✓ Kestrune 已在浏览器打开'],
    ];
    for (const [stage, progress, label] of cases) {
      assert.equal(buttonLabel(at({ stage, progress, installState: 'installed_only' })), label, stage);
    }
  });
});

describe('what each stage shows', () => {
  const busy = ['checking', 'downloading_node', 'installing_node', 'installing_kestrune', 'configuring', 'completing'];
  // stage → [progress block, spinner, disabled, style, error box]
  const table = {
    idle: [false, false, false, '', false],
    waiting_oauth: [false, false, true, 'btn-oauth', false],
    done: [false, false, true, 'btn-done', false],
    error: [false, false, false, 'btn-error', true],
    unknown_stage: [false, false, false, '', false],
    valueOf: [false, false, false, '', false],
  };
  for (const stage of busy) table[stage] = [true, true, true, 'btn-loading', false];

  test('progress block, spinner, button and error box per stage', () => {
    for (const [stage, [progress, spinner, disabled, style, error]] of Object.entries(table)) {
      const v = view(at({ stage }));
      assert.deepEqual(
        [v.showProgress, v.showSpinner, v.disabled, v.style, v.showError],
        [progress, spinner, disabled, style, error],
        stage,
      );
      assert.equal(v.busy, busy.includes(stage), stage);
    }
  });

  test('a press starts a run only from idle or error', () => {
    for (const stage of Object.keys(table)) {
      const expected = stage === 'idle' || stage === 'error' ? 'start' : null;
      assert.equal(pressAction(at({ stage })), expected, stage);
    }
  });

  test('the step bar follows the installation state alone', () => {
    assert.equal(currentStep('installed_configured'), 2);
    for (const s of ['not_installed', 'installed_only', 'other']) assert.equal(currentStep(s), 1);
    for (const stage of ['idle', 'done', 'error', 'completing']) {
      assert.equal(view(at({ stage, installState: 'installed_only' })).step, 1, stage);
      assert.equal(view(at({ stage, installState: 'installed_configured' })).step, 2, stage);
    }
  });
});

describe('progress handler', () => {
  const busyState = at({ stage: 'installing_kestrune', progress: 50, detail: '正在安装', installState: 'not_installed' });

  test('a log payload is only relayed, whatever else it carries', () => {
    const payloads = [
      { status: '', progress: 0, detail: '', error: null, log: '[npm] added 1 package' },
      { status: 'error', progress: 0, detail: 'x', error: 'boom', log: '[npm] added 1 package' },
      { status: 'done', progress: 100, detail: '', error: null, log: '[npm] added 1 package' },
    ];
    for (const p of payloads) {
      const { state, effects } = applyProgress(busyState, p);
      assert.deepEqual(state, busyState);
      assert.deepEqual(effects, [{ log: '[npm] added 1 package' }]);
    }
  });

  test('stage, progress and detail are taken; the detail is logged', () => {
    const { state, effects } = applyProgress(busyState, {
      status: 'configuring', progress: 60, detail: '正在运行向导', error: null, log: null,
    });
    assert.equal(state.stage, 'configuring');
    assert.equal(state.progress, 60);
    assert.equal(state.detail, '正在运行向导');
    assert.deepEqual(effects, [{ log: '[状态] 正在运行向导' }]);
  });

  test('an empty status or detail leaves the old ones; progress 0 empties the bar', () => {
    const { state, effects } = applyProgress(busyState, { status: '', progress: 0, detail: '', error: null, log: null });
    assert.equal(state.stage, 'installing_kestrune');
    assert.equal(state.detail, '正在安装');
    assert.equal(state.progress, 0);
    assert.equal(view(state).progress, 0);
    assert.deepEqual(effects, []);
    const noProgress = applyProgress(busyState, { status: 'completing' }).state;
    assert.equal(noProgress.progress, 50, 'a payload without progress keeps the bar');
  });

  test('an error switches to the error stage, shows and logs its text', () => {
    const text = 'npm 安装失败\n\n📋 日志文件：C:\\Users\\张三\\logs\\install_1.log';
    const { state, effects } = applyProgress(busyState, { status: 'error', progress: 0, detail: '', error: text, log: null });
    assert.equal(state.stage, 'error');
    assert.equal(state.errorText, text);
    assert.equal(view(state).showError, true);
    assert.deepEqual(logsOf(effects), [`[错误] ${text}`]);
  });

  test('a warning detail stays as the done screen\'s note until the next run; 复制 adds the log path the text lacks', () => {
    const restart = '⚠ Node.js 已安装，需要重新启动电脑后才能完全生效';
    let { state } = applyProgress(busyState, { status: 'installing_node', progress: 55, detail: restart });
    ({ state } = applyProgress(state, { status: 'installing_node', progress: 70, detail: 'Node.js 安装完成' }));
    assert.equal(view(state).note, '', 'shown on the done screen only');
    ({ state } = applyProgress(state, { status: 'done', progress: 100, detail: '安装完成！' }));
    assert.deepEqual([view(state).detail, view(state).note], ['安装完成！', restart]);
    assert.equal(view(beginRun(state).state).note, '');
    assert.equal(view(resetForRetry(state)).note, '');

    const path = '/home/张三/logs/install_1.log';
    ({ state } = applyProgress(busyState, { status: 'error', error: `npm 安装失败\n\n📋 日志文件：${path}` }));
    assert.equal(errorCopyText(state), `npm 安装失败\n\n📋 日志文件：${path}`, 'named once');
    state = runRejected(state, 'npm 安装失败').state;
    assert.equal(errorCopyText(state), `npm 安装失败\n\n📋 日志文件：${path}`, 'the rejection lacks it');
    assert.equal(errorCopyText(runRejected(at({}), '网络不可用').state), '网络不可用', 'no log known');
  });

  test('done focuses the window, asks for the state again and logs 安装完成', () => {
    const { state, effects } = applyProgress(busyState, { status: 'done', progress: 100, detail: '', error: null, log: null });
    assert.equal(state.stage, 'done');
    assert.equal(state.progress, 100);
    assert.deepEqual(effects, [{ focus: true }, { requery: true }, { log: '安装完成' }]);
    // The refreshed installation state does not bring back the idle label.
    const after = { ...state, installState: 'installed_configured' };
    assert.equal(view(after).label, '✓ Kestrune 已在浏览器打开');
    assert.equal(view(after).disabled, true);
    assert.equal(view(after).step, 2);
  });

  test('done together with an error ends in the error stage and still runs the done actions', () => {
    const { state, effects } = applyProgress(busyState, { status: 'done', progress: 100, detail: '', error: '网关未响应', log: null });
    assert.equal(state.stage, 'error');
    assert.deepEqual(effects, [{ log: '[错误] 网关未响应' }, { focus: true }, { requery: true }, { log: '安装完成' }]);
  });

  test('an unknown stage shows the idle label on an enabled button that does nothing', () => {
    const { state } = applyProgress(busyState, { status: 'rebooting', progress: 10, detail: '', error: null, log: null });
    const v = view(state);
    assert.equal(v.label, '开始安装');
    assert.equal(v.disabled, false);
    assert.equal(v.showProgress, false);
    assert.equal(pressAction(state), null);
    const known = applyProgress(state, { status: 'error', progress: 0, detail: '', error: 'x', log: null }).state;
    assert.equal(pressAction(known), 'start');
  });

  test('payloads that are not objects, or hold odd values, change nothing harmful', () => {
    for (const p of [null, undefined, 'done', 42, { progress: '70' }, { progress: NaN }, { status: 5 }, { detail: ['x'] }]) {
      const { state, effects } = applyProgress(busyState, p);
      assert.deepEqual(state, busyState, JSON.stringify(p));
      assert.deepEqual(effects, []);
    }
    assert.equal(applyProgress(busyState, { progress: 250 }).state.progress, 100);
  });
});

describe('install run', () => {
  test('a run starts in checking with its detail and opening log line, keeping the last progress', () => {
    const { state, effects } = beginRun(at({ stage: 'error', progress: 40, errorText: 'x' }));
    assert.equal(state.stage, 'checking');
    assert.equal(state.detail, '正在检测 Node.js...');
    assert.equal(state.progress, 40);
    assert.equal(view(state).showError, false);
    assert.deepEqual(effects, [{ log: '=== 开始安装 Kestrune ===' }]);
  });

  test('a rejected run shows its text and logs 安装失败', () => {
    const { state, effects } = runRejected(at({ stage: 'completing' }), 'npm 不可用');
    assert.equal(state.stage, 'error');
    assert.equal(state.errorText, 'npm 不可用');
    assert.deepEqual(effects, [{ log: '安装失败: npm 不可用' }]);
    assert.equal(runRejected(at({}), { toString: () => 'obj' }).state.errorText, 'obj');
  });

  test('retry resets error, stage, progress and detail', () => {
    const reset = resetForRetry(at({ stage: 'error', errorText: 'x', progress: 70, detail: 'd', installState: 'installed_only' }));
    assert.deepEqual(reset, at({ installState: 'installed_only' }));
  });
});

describe('a page loaded while a run may be under way', () => {
  const event = (status, progress, detail = '', error = null) => ({ status, progress, detail, error, log: null });

  test('until the back end has answered, the button offers nothing', () => {
    const fresh = statusAnswered();
    const v = view(fresh);
    assert.deepEqual([v.label, v.disabled], ['', true]);
    assert.equal(pressAction(fresh), null);
    // A failed question still lets the button offer its label.
    const { state, effects } = resumeRun(fresh, null);
    assert.deepEqual([view(state).label, view(state).disabled, effects], ['开始安装', false, []]);
  });

  test('the button at load: blank for a moment, then the spinner with 正在检测..., the idle label once both answers are in', () => {
    const cases = [
      // [runKnown, statusKnown, slowStart] → label, spinner, disabled, style
      [false, false, false, '', false, true, ''],
      [true, false, false, '', false, true, ''],
      [false, true, false, '', false, true, ''],
      [false, false, true, '正在检测...', true, true, 'btn-loading'],
      [true, false, true, '正在检测...', true, true, 'btn-loading'],
      [true, true, true, '继续配置', false, false, ''],
      [true, true, false, '继续配置', false, false, ''],
    ];
    for (const [runKnown, statusKnown, slowStart, label, spinner, disabled, style] of cases) {
      const state = { ...initialState(), installState: 'installed_only', runKnown, statusKnown, slowStart };
      const v = view(state);
      assert.deepEqual([v.label, v.showSpinner, v.disabled, v.style], [label, spinner, disabled, style],
        JSON.stringify({ runKnown, statusKnown, slowStart }));
      assert.equal(pressAction(state), disabled ? null : 'start');
    }
  });

  test('a run under way is shown as its latest event left it, without logging it again', () => {
    const cases = [
      // [answer, following, stage, label, detail, disabled]
      [{ running: true, latest: event('installing_kestrune', 45, '正在安装 kestrune-cn') }, false,
        'installing_kestrune', '正在安装 Kestrune...', '正在安装 kestrune-cn', true],
      [{ running: true, latest: event('downloading_node', 15) }, false, 'downloading_node', '正在下载 Node.js... 15%', '', true],
      [{ running: true, latest: event('waiting_oauth', 70, '请在浏览器中完成千问账号授权') }, false,
        'waiting_oauth', '请在浏览器中完成千问账号授权...', '请在浏览器中完成千问账号授权', true],
      // Begun, nothing sent yet.
      [{ running: true, latest: null }, false, 'checking', '正在检测系统环境...', '正在检测 Node.js...', true],
      // No run: a finished one's last event is not brought back on a fresh load...
      [{ running: false, latest: event('done', 100, 'Kestrune 已启动') }, false, 'idle', '开始安装', '', false],
      [{ running: false, latest: null }, false, 'idle', '开始安装', '', false],
      [{ running: 'yes', latest: event('checking', 2) }, false, 'idle', '开始安装', '', false],
    ];
    for (const [run, following, stage, label, detail, disabled] of cases) {
      const { state, effects } = resumeRun(statusAnswered(), run, following);
      const v = view(state);
      assert.deepEqual([state.stage, v.label, v.detail, v.disabled], [stage, label, detail, disabled], JSON.stringify(run));
      assert.deepEqual(logsOf(effects), [], JSON.stringify(run));
    }
  });

  test('a page whose stream was down sees how the run ended, as the event it missed would have shown it', () => {
    let { state, effects } = resumeRun(at({ stage: 'completing' }), { running: false, latest: event('done', 100, 'x') }, true);
    assert.equal(state.stage, 'done');
    assert.deepEqual(effects, [{ log: '[状态] x' }, { focus: true }, { requery: true }, { log: '安装完成' }]);
    ({ state, effects } = resumeRun(at({ stage: 'configuring' }), { running: false, latest: event('error', 0, '', 'npm 安装失败') }, true));
    assert.deepEqual([state.stage, view(state).label, view(state).errorText], ['error', '开始安装', 'npm 安装失败']);
    assert.deepEqual(logsOf(effects), ['[错误] npm 安装失败']);
    // After a reload the same answer only shows the run; its lines were logged before.
    ({ state, effects } = resumeRun(statusAnswered(), { running: true, latest: event('done', 100, 'x') }));
    assert.deepEqual([state.stage, effects], ['done', [{ focus: true }, { requery: true }]]);
  });
});

describe('support popup placement', () => {
  test('centred below the trigger, never closer than 8 to the left edge, arrow on the centre', () => {
    const cases = [
      // rect → top, left, arrow
      [{ left: 500, width: 80, bottom: 36 }, { top: 44, left: 460, arrow: 74 }],
      [{ left: 10, width: 60, bottom: 30 }, { top: 38, left: 8, arrow: 26 }],
      [{ left: 0, width: 20, bottom: 30 }, { top: 38, left: 8, arrow: -4 }],
      [{ left: 48, width: 64, bottom: 40 }, { top: 48, left: 8, arrow: 66 }],
    ];
    for (const [rect, expected] of cases) {
      assert.deepEqual(popupPlacement(rect), expected, JSON.stringify(rect));
      const p = popupPlacement(rect);
      assert.equal(p.left + p.arrow + 6, rect.left + rect.width / 2);
    }
  });
});

describe('window drag', () => {
  const el = (tagName, role = null) => ({ tagName, role });
  test('primary presses outside buttons, links and form fields start a drag', () => {
    const cases = [
      [0, [el('DIV'), el('HEADER'), el('BODY')], true],
      [0, [el('SPAN'), el('DIV')], true],
      [0, [el('svg'), el('BUTTON'), el('FOOTER')], false],
      [0, [el('SPAN'), el('A')], false],
      [0, [el('INPUT')], false],
      [0, [el('SELECT')], false],
      [0, [el('TEXTAREA')], false],
      [0, [el('SPAN'), el('DIV', 'button')], false],
      [0, [{ tagName: 'DIV', role: null, selectable: true }, el('SECTION')], false],
      [1, [el('DIV')], false],
      [2, [el('DIV')], false],
    ];
    for (const [button, chain, drag] of cases) {
      assert.equal(shouldStartDrag(button, chain), drag, `${button} ${chain.map((c) => c.tagName)}`);
    }
  });
});

describe('links opened outside', () => {
  const click = (fields = {}) => ({ button: 0, ctrlKey: false, shiftKey: false, metaKey: false, altKey: false, ...fields });
  test('target _blank or Ctrl/Shift with a web or contact scheme; never Meta, Alt or other buttons', () => {
    const cases = [
      [click({ ctrlKey: true }), { href: 'http://example.test/', target: '' }, true],
      [click({ shiftKey: true }), { href: 'https://example.test/', target: '' }, true],
      [click(), { href: 'https://example.test/', target: '_blank' }, true],
      [click(), { href: 'mailto:a@example.test', target: '_blank' }, true],
      [click(), { href: 'tel:+86123', target: '_blank' }, true],
      [click(), { href: 'https://example.test/', target: '' }, false],
      [click({ ctrlKey: true, altKey: true }), { href: 'https://example.test/', target: '' }, false],
      [click({ metaKey: true }), { href: 'https://example.test/', target: '_blank' }, false],
      [click({ button: 1 }), { href: 'https://example.test/', target: '_blank' }, false],
      [click({ ctrlKey: true }), { href: 'file:///C:/Windows/', target: '' }, false],
      [click(), { href: 'javascript:alert(1)', target: '_blank' }, false],
      [click({ ctrlKey: true }), { href: 'not a url', target: '' }, false],
    ];
    for (const [c, link, outside] of cases) assert.equal(opensOutside(c, link), outside, `${JSON.stringify(c)} ${link.href}`);
  });
});
