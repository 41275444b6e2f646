// The page's state and every rule that derives what it shows, without the
// DOM or the back end, so that Node's test runner can check it directly.
// app (index-DJkyLMeP.js) holds one state object, feeds it through these
// functions and carries out the effects they return.

export const BUSY_STAGES = Object.freeze([
  'checking',
  'downloading_node',
  'installing_node',
  'installing_kestrune',
  'configuring',
  'completing',
]);

const IDLE_LABELS = Object.freeze({
  not_installed: '开始安装',
  installed_only: '继续配置',
  installed_configured: '打开 Kestrune',
});

const STAGE_LABELS = Object.freeze({
  checking: () => '正在检测系统环境...',
  downloading_node: (progress) => `正在下载 Node.js... ${progress}%`,
  installing_node: () => '正在安装 Node.js...',
  installing_kestrune: () => '正在安装 Kestrune...',
  configuring: () => '正在初始化配置...',
  waiting_oauth: () => '请在浏览器中完成千问账号授权...',
  completing: () => '正在启动 Kestrune...',
  done: () => '✓ Kestrune 已在浏览器打开',
});

const STAGE_STYLES = Object.freeze({
  waiting_oauth: 'btn-oauth',
  done: 'btn-done',
  error: 'btn-error',
});

export const RUN_START_LOG = '=== 开始安装 Kestrune ===';
// Shown when the back end has not said within START_QUIET_MS whether a run is
// under way; a quicker answer goes straight to the idle label without a flash.
export const START_LABEL = '正在检测...';
export const START_QUIET_MS = 300;
export const RUN_START_DETAIL = '正在检测 Node.js...';
export const DONE_LOG = '安装完成';

// Lookups go through hasOwn so that a stage such as "constructor" or
// "__proto__" coming from the back end is simply unknown.
const own = (table, key) => (Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined);

export function initialState() {
  // runKnown: whether the back end has said if a run is under way. Until it
  // has, the button offers nothing: after a reload mid-run, "开始安装" would
  // be a lie and its press a refused second run. statusKnown: the same for
  // the installation state, so that "开始安装" never flashes before "打开
  // Kestrune". slowStart: the answers are taking long enough to say so.
  // note: the last warning detail ("⚠ …") of the run, kept for the done
  // screen; logPath: the run log named by the last error, for "复制".
  return {
    installState: 'not_installed',
    stage: 'idle',
    progress: 0,
    detail: '',
    errorText: '',
    runKnown: false,
    statusKnown: false,
    slowStart: false,
    note: '',
    logPath: '',
  };
}

export function isBusy(stage) {
  return BUSY_STAGES.includes(stage);
}

export function isButtonDisabled(stage) {
  return isBusy(stage) || stage === 'done' || stage === 'waiting_oauth';
}

/** Step bar position: 2 once the machine is installed and configured; never from the stage. */
export function currentStep(installState) {
  return installState === 'installed_configured' ? 2 : 1;
}

export function idleLabel(installState) {
  return own(IDLE_LABELS, installState) ?? '';
}

export function buttonLabel(state) {
  const label = own(STAGE_LABELS, state.stage);
  return label ? label(state.progress) : idleLabel(state.installState);
}

/** The button's stage class, or '' for the normal style. */
export function buttonStyle(stage) {
  if (isBusy(stage)) return 'btn-loading';
  return own(STAGE_STYLES, stage) ?? '';
}

/** True while the page does not yet know what its idle button may offer. */
export function isStarting(state) {
  return state.stage === 'idle' && (state.runKnown === false || state.statusKnown === false);
}

/** Everything the page draws from the state. */
export function view(state) {
  const busy = isBusy(state.stage);
  const starting = isStarting(state);
  const checking = starting && state.slowStart === true;
  return {
    busy,
    disabled: isButtonDisabled(state.stage) || starting,
    step: currentStep(state.installState),
    label: checking ? START_LABEL : starting ? '' : buttonLabel(state),
    style: checking ? 'btn-loading' : buttonStyle(state.stage),
    showProgress: busy,
    showSpinner: busy || checking,
    showError: state.stage === 'error',
    progress: clampProgress(state.progress),
    detail: state.detail,
    errorText: state.errorText,
    note: state.stage === 'done' ? state.note ?? '' : '',
  };
}

/** What "复制" puts on the clipboard: the error text, and the run log's path when the text does not name it. */
export function errorCopyText(state) {
  const text = String(state.errorText ?? '');
  const logPath = String(state.logPath ?? '');
  if (logPath === '' || text.includes(logPath)) return text;
  return `${text}\n\n${LOG_PATH_LABEL}${logPath}`;
}

const LOG_PATH_LABEL = '📋 日志文件：';
// The back end ends an error text with the run log's path on a line of its
// own ("📋 日志文件：{path}").
const LOG_PATH_LINE = /(?:^|\n)📋 日志文件[：:]\s*([^\n]+?)\s*$/;

function logPathIn(text) {
  const m = LOG_PATH_LINE.exec(text);
  return m ? m[1] : '';
}

// A detail that starts with a warning sign stays worth reading after the run.
const isWarning = (text) => text.startsWith('⚠');

function clampProgress(value) {
  const n = Number(value);
  if (!Number.isFinite(n)) return 0;
  return Math.min(100, Math.max(0, n));
}

const nonEmptyText = (v) => typeof v === 'string' && v.length > 0;

/**
 * Applies one install_progress payload. Returns the new state and the effects
 * to carry out, in order: {log: text} (a write_log), {focus: true} (bring the
 * window to the front) and {requery: true} (ask for the installation state).
 */
export function applyProgress(state, payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  const effects = [];
  if (nonEmptyText(p.log)) {
    // A log line is only relayed; it carries no stage, even with other fields.
    return { state, effects: [{ log: p.log }] };
  }
  const next = { ...state };
  if (nonEmptyText(p.status)) next.stage = p.status;
  if (typeof p.progress === 'number' && Number.isFinite(p.progress)) next.progress = clampProgress(p.progress);
  if (nonEmptyText(p.detail)) {
    next.detail = p.detail;
    if (isWarning(p.detail)) next.note = p.detail;
    effects.push({ log: `[状态] ${p.detail}` });
  }
  if (nonEmptyText(p.error)) {
    next.errorText = p.error;
    const logPath = logPathIn(p.error);
    if (logPath) next.logPath = logPath;
    next.stage = 'error';
    effects.push({ log: `[错误] ${p.error}` });
  }
  if (p.status === 'done') {
    effects.push({ focus: true }, { requery: true }, { log: DONE_LOG });
  }
  return { state: next, effects };
}

/** What a press of the main button does: 'start' an install run, or nothing (null). */
export function pressAction(state) {
  if (isButtonDisabled(state.stage) || isStarting(state)) return null;
  return state.stage === 'idle' || state.stage === 'error' ? 'start' : null;
}

/** The state at the start of an install run (after subscribing), and the log line it writes. */
export function beginRun(state) {
  return {
    state: { ...state, stage: 'checking', detail: RUN_START_DETAIL, note: '', logPath: '' },
    effects: [{ log: RUN_START_LOG }],
  };
}

/** `start_install` rejected with `reason`. */
export function runRejected(state, reason) {
  const text = String(reason);
  return { state: { ...state, errorText: text, stage: 'error' }, effects: [{ log: `安装失败: ${text}` }] };
}

/**
 * The back end's answer to `current_install_run` ({running, latest}) taken
 * into the state. A run under way is shown as its latest event left it (or
 * as just begun when it has sent none yet). After a reload its log lines
 * were written when the event first came, so only the done actions (focus,
 * state query) remain as effects. `following`: the page was showing a run
 * before (a reconnected event stream): a run that ended meanwhile is shown
 * ended, and the event it missed is logged as any event is. A failed
 * query (run null) only lets the button offer its label.
 */
export function resumeRun(state, run, following = false) {
  const known = { ...state, runKnown: true };
  if (!run || typeof run !== 'object' || !(run.running === true || following)) return { state: known, effects: [] };
  const latest = run.latest && typeof run.latest === 'object' ? run.latest : null;
  if (!latest) {
    if (run.running !== true) return { state: known, effects: [] };
    return { state: { ...known, stage: 'checking', detail: RUN_START_DETAIL }, effects: [] };
  }
  const applied = applyProgress(known, latest);
  // A reloaded page's predecessor logged the event already; a page whose
  // stream was down never saw it.
  return { state: applied.state, effects: following ? applied.effects : applied.effects.filter((e) => e.log === undefined) };
}

/** "重试": back to a clean idle state; the caller then begins a run. */
export function resetForRetry(state) {
  return { ...state, errorText: '', stage: 'idle', progress: 0, detail: '', note: '', logPath: '' };
}

export const POPUP_WIDTH = 160;

/**
 * Where the support popup goes for the trigger's rectangle {left, width,
 * bottom}: below it, centred on it, never closer than 8 pixels to the left
 * edge, with the arrow still pointing at the trigger's centre.
 */
export function popupPlacement(rect) {
  const centre = rect.left + rect.width / 2;
  const left = Math.max(8, centre - POPUP_WIDTH / 2);
  return { top: rect.bottom + 8, left, arrow: centre - left - 6 };
}

const NO_DRAG_TAGS = new Set(['BUTTON', 'A', 'INPUT', 'SELECT', 'TEXTAREA']);

/**
 * Whether a mouse press starts a window drag: only with the primary button
 * (0), and only when neither the target nor anything around it (`chain`,
 * target first, as {tagName, role, selectable}) is a button, link or form
 * field, or text that can be selected (the error text: a drag there selects).
 */
export function shouldStartDrag(button, chain) {
  if (button !== 0) return false;
  return !chain.some(
    (el) => NO_DRAG_TAGS.has(String(el.tagName).toUpperCase()) || el.role === 'button' || el.selectable === true,
  );
}

const EXTERNAL_SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];

/**
 * Whether a click on a link goes to the user's browser instead of the page:
 * primary button without Meta or Alt, on a link with target _blank or
 * clicked with Ctrl or Shift, whose address is http, https, mailto or tel.
 */
export function opensOutside(click, link) {
  if (click.button !== 0 || click.metaKey || click.altKey) return false;
  if (!(link.target === '_blank' || click.ctrlKey || click.shiftKey)) return false;
  let url;
  try {
    url = new URL(link.href);
  } catch {
    return false;
  }
  return EXTERNAL_SCHEMES.includes(url.protocol);
}
