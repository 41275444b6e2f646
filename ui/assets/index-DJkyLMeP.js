// The page application: holds the state, draws it, and talks to the back end
// through four commands and the install_progress event. The rules live in
// state.js; this file only wires them to the document and the bridge.
import { invoke, listen, onReconnect } from './bridge.js';
import { installLinkOpener } from './opener.js';
import {
  applyProgress,
  beginRun,
  errorCopyText,
  initialState,
  isStarting,
  popupPlacement,
  pressAction,
  isBusy,
  resetForRetry,
  resumeRun,
  runRejected,
  shouldStartDrag,
  START_QUIET_MS,
  view,
} from './state.js';

let state = initialState();
let unlistenProgress = null;
let appWindow = null;
// Set from a press until the run's stage is on screen: subscribing is
// asynchronous, and a quick second press in that moment must not start a
// second install run.
let runStarting = false;
// Progress events seen since the page last asked where the run stands: an
// answer older than one of them must not take the page back.
let eventsSinceAsked = 0;
// Whether the main button has had its first focus.
let mainFocused = false;

const $ = (id) => document.getElementById(id);

// ---- the window ---------------------------------------------------------

async function currentWindow() {
  if (!appWindow) {
    const { getCurrentWindow } = await import('./window-eP82Rnts.js');
    appWindow = getCurrentWindow();
  }
  return appWindow;
}

function windowOp(op) {
  currentWindow()
    .then((w) => w[op]())
    .catch((e) => console.error(`窗口操作 ${op} 失败:`, e));
}

// ---- drawing ------------------------------------------------------------

// Writes only what changed: a live region re-announces whatever is written
// to it, and a rewritten error text would drop the user's selection in it.
function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

function render() {
  const v = view(state);
  const step1 = $('step-1');
  step1.classList.toggle('active', v.step === 1);
  step1.classList.toggle('done', v.step === 2);
  $('step-connector').classList.toggle('done', v.step === 2);
  $('step-2').classList.toggle('active', v.step === 2);
  for (const [id, n] of [['step-1', 1], ['step-2', 2]]) {
    if (v.step === n) $(id).setAttribute('aria-current', 'step');
    else $(id).removeAttribute('aria-current');
  }

  // `hidden` is set as an attribute: the spinner is an SVG element, which
  // has no `hidden` property.
  $('progress-block').toggleAttribute('hidden', !v.showProgress);
  $('progress-bar').style.width = `${v.progress}%`;
  $('progress-bar-wrap').setAttribute('aria-valuenow', String(v.progress));
  setText($('progress-detail'), v.detail);

  const btn = $('main-btn');
  btn.disabled = v.disabled;
  btn.classList.remove('btn-loading', 'btn-oauth', 'btn-done', 'btn-error');
  if (v.style) btn.classList.add(v.style);
  btn.dataset.stage = state.stage;
  btn.setAttribute('aria-busy', String(v.showSpinner));
  $('spinner').toggleAttribute('hidden', !v.showSpinner);
  setText($('main-btn-label'), v.label);
  // Enter works at once: the one thing to do here is the main button, once
  // it offers something (a disabled button cannot take the focus). A focus
  // given by the script shows no focus ring until a key is used.
  if (!mainFocused && !v.disabled && (document.activeElement === null || document.activeElement === document.body)) {
    mainFocused = true;
    btn.focus({ focusVisible: false });
  }

  $('done-note').toggleAttribute('hidden', v.note === '');
  setText($('done-note'), v.note);

  $('error-box').toggleAttribute('hidden', !v.showError);
  setText($('error-text'), `❌ ${v.errorText}`);
  markMoreBelow();
}

// A fade at the bottom of the error text while more of it lies below.
function markMoreBelow() {
  const el = $('error-text');
  el.classList.toggle('has-more', el.scrollTop + el.clientHeight < el.scrollHeight - 1);
}

function setState(next) {
  state = next;
  render();
}

// ---- back end -----------------------------------------------------------

// The page log is a transcript; a line that cannot be written is not worth
// interrupting the user for.
function writeLog(message) {
  invoke('write_log', { message }).catch(() => {});
}

async function refreshInstallState() {
  const answer = await invoke('check_kestrune_status');
  setState({ ...state, installState: String(answer), statusKnown: true });
}

function runEffects(effects) {
  for (const effect of effects) {
    if (effect.log !== undefined) writeLog(effect.log);
    if (effect.focus) windowOp('setFocus');
    if (effect.requery) refreshInstallState().catch(() => {});
  }
}

function onProgress(payload) {
  if (!(typeof payload?.log === 'string' && payload.log.length > 0)) eventsSinceAsked += 1;
  const { state: next, effects } = applyProgress(state, payload);
  setState(next);
  runEffects(effects);
}

async function startInstallRun() {
  if (runStarting) return;
  runStarting = true;
  try {
    if (unlistenProgress) {
      unlistenProgress();
      unlistenProgress = null;
    }
    unlistenProgress = await listen('install_progress', onProgress);
  } finally {
    runStarting = false;
  }
  const begun = beginRun(state);
  setState(begun.state);
  runEffects(begun.effects);
  try {
    await invoke('start_install');
  } catch (reason) {
    const failed = runRejected(state, reason);
    setState(failed.state);
    runEffects(failed.effects);
  }
}

// A page loaded while a run goes on (a reload) follows that run: it listens
// first, so no event falls between the answer and the subscription, then
// asks. Without a run it listens to nothing, as before its first press.
async function followRunUnderWay(following) {
  if (!unlistenProgress) unlistenProgress = await listen('install_progress', onProgress);
  eventsSinceAsked = 0;
  let run = null;
  try {
    run = await invoke('current_install_run');
  } catch (e) {
    console.error('查询安装进度失败:', e);
  }
  if (eventsSinceAsked > 0) {
    setState({ ...state, runKnown: true });
    return;
  }
  const resumed = resumeRun(state, run, following);
  setState(resumed.state);
  runEffects(resumed.effects);
  if (!run?.running && !following && unlistenProgress) {
    unlistenProgress();
    unlistenProgress = null;
  }
}

function onStreamBack() {
  const following = isBusy(state.stage) || state.stage === 'waiting_oauth';
  followRunUnderWay(following).catch((e) => console.error(e));
}

// ---- user actions -------------------------------------------------------

function onMainButton() {
  if (pressAction(state) === 'start') startInstallRun();
}

function onRetry() {
  if (runStarting) return;
  setState(resetForRetry(state));
  startInstallRun();
}

// The Clipboard API needs a secure context, which the GTK shell's own
// scheme may not count as; the selection-and-copy command works everywhere.
async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.cssText = 'position:fixed;left:-9999px;top:0;opacity:0';
    document.body.append(area);
    area.select();
    let copied = false;
    try {
      copied = document.execCommand('copy');
    } catch {
      copied = false;
    }
    area.remove();
    return copied;
  }
}

let copyReset = null;
async function onCopyError() {
  const btn = $('copy-btn');
  const copied = await copyText(errorCopyText(state));
  btn.textContent = copied ? '已复制' : '复制失败';
  clearTimeout(copyReset);
  copyReset = setTimeout(() => {
    btn.textContent = '复制';
  }, 1500);
}

function onMouseDown(e) {
  const chain = [];
  for (let el = e.target; el instanceof Element; el = el.parentElement) {
    chain.push({ tagName: el.tagName, role: el.getAttribute('role'), selectable: getComputedStyle(el).userSelect === 'text' });
  }
  if (shouldStartDrag(e.button, chain)) windowOp('startDragging');
}

function showPopup() {
  const rect = $('service-trigger').getBoundingClientRect();
  const place = popupPlacement({ left: rect.left, width: rect.width, bottom: rect.bottom });
  const popup = $('service-popup');
  popup.style.top = `${place.top}px`;
  popup.style.left = `${place.left}px`;
  $('service-popup-arrow').style.left = `${place.arrow}px`;
  popup.hidden = false;
}

function hidePopup() {
  $('service-popup').hidden = true;
}

function onServiceKey(e) {
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    if ($('service-popup').hidden) showPopup();
    else hidePopup();
  } else if (e.key === 'Escape') {
    hidePopup();
  }
}

function mount() {
  document.addEventListener('contextmenu', (e) => e.preventDefault());
  document.addEventListener('mousedown', onMouseDown);
  installLinkOpener(document);
  $('main-btn').addEventListener('click', onMainButton);
  $('retry-btn').addEventListener('click', onRetry);
  $('btn-minimize').addEventListener('click', () => windowOp('minimize'));
  $('btn-close').addEventListener('click', () => windowOp('close'));
  $('tutorial-btn').addEventListener('click', () => invoke('open_manual').catch(() => {}));
  $('copy-btn').addEventListener('click', onCopyError);
  $('error-text').addEventListener('scroll', markMoreBelow, { passive: true });
  $('service-trigger').addEventListener('mouseenter', showPopup);
  $('service-trigger').addEventListener('mouseleave', hidePopup);
  $('service-trigger').addEventListener('keydown', onServiceKey);
  $('service-trigger').addEventListener('blur', hidePopup);
  render();
  // The answers may take a moment (a busy machine, a slow start of the back
  // end): after a short quiet time the button says it is checking.
  setTimeout(() => {
    if (isStarting(state)) setState({ ...state, slowStart: true });
  }, START_QUIET_MS);
  refreshInstallState().catch((e) => {
    console.error('初始化失败:', e);
    setState({ ...state, statusKnown: true });
  });
  followRunUnderWay(false).catch((e) => console.error(e));
  onReconnect(onStreamBack);
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', mount);
else mount();
