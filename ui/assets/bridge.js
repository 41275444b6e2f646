// The page's side of the bridge to the back end. One protocol, whatever
// carries it:
//   page → back end  {"id": n, "cmd": name, "args": {...}}
//   back end → page  {"id": n, "ok": bool, "value": ...}  (the answer to n)
//                    {"event": name, "payload": {...}}
// Transports, picked by what the page finds around it:
//   WebView2   window.chrome.webview.postMessage / its "message" event
//   WebKitGTK  window.webkit.messageHandlers.quillomar.postMessage /
//              window.__quillomarReceive(text), called by the shell
//   serve mode POST /bridge / Server-Sent Events on /events
// Everything that arrives is parsed as JSON data; nothing is ever run.

const pending = new Map();
const listeners = new Map();
const reconnectHandlers = new Set();
let nextId = 1;
let transport = null;

function receive(message) {
  let msg = message;
  if (typeof message === 'string') {
    try {
      msg = JSON.parse(message);
    } catch {
      return;
    }
  }
  if (!msg || typeof msg !== 'object') return;
  if (typeof msg.event === 'string') {
    for (const handler of [...(listeners.get(msg.event) ?? [])]) {
      try {
        handler(msg.payload);
      } catch (e) {
        console.error(e);
      }
    }
    return;
  }
  const waiter = pending.get(msg.id);
  if (!waiter) return;
  pending.delete(msg.id);
  if (msg.ok === true) waiter.resolve(msg.value);
  else waiter.reject(msg.value);
}

function webview2Transport(webview) {
  webview.addEventListener('message', (e) => receive(e.data));
  return { ready: Promise.resolve(), send: (text) => webview.postMessage(text) };
}

function gtkTransport(handler) {
  // The shell calls this fixed function with the message as a string
  // literal; it only ever hands the text to the JSON parser.
  Object.defineProperty(window, '__quillomarReceive', { value: receive, writable: false, configurable: false });
  return { ready: Promise.resolve(), send: (text) => handler.postMessage(text) };
}

function serveTransport() {
  // The access token came in the address of the first load; the server
  // turned it into a cookie, so it need not stay visible in the address.
  if (new URLSearchParams(location.search).has('token')) {
    history.replaceState(null, '', location.pathname + location.hash);
  }
  let clientId = null;
  let markReady;
  const ready = new Promise((resolve) => {
    markReady = resolve;
  });
  const events = new EventSource('/events');
  events.addEventListener('hello', (e) => {
    // A reconnected stream is a new client; answers still owed to the old
    // one are lost, and their callers would wait for ever.
    if (clientId !== null) {
      for (const [, waiter] of pending) waiter.reject('连接已重置');
      pending.clear();
    }
    const again = clientId !== null;
    clientId = JSON.parse(e.data).client;
    markReady();
    // Events sent while the stream was down are gone for good: whoever
    // follows a run must ask where it stands now.
    if (again) for (const handler of [...reconnectHandlers]) handler();
  });
  events.onmessage = (e) => receive(e.data);
  return {
    ready,
    send: (text) =>
      fetch('/bridge', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Quillomar-Client': clientId },
        body: text,
      }).then((r) => {
        if (!r.ok) throw new Error(`bridge: HTTP ${r.status}`);
      }),
  };
}

function currentTransport() {
  if (!transport) {
    if (window.chrome?.webview?.postMessage) transport = webview2Transport(window.chrome.webview);
    else if (window.webkit?.messageHandlers?.quillomar) transport = gtkTransport(window.webkit.messageHandlers.quillomar);
    else transport = serveTransport();
  }
  return transport;
}

/** Invokes a back-end command; resolves with its value or rejects with its error text. */
export async function invoke(cmd, args = {}) {
  const t = currentTransport();
  await t.ready;
  const id = nextId++;
  const answer = new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
  try {
    await t.send(JSON.stringify({ id, cmd, args }));
  } catch (e) {
    pending.delete(id);
    throw String(e?.message ?? e);
  }
  return answer;
}

/**
 * Calls `handler(payload)` for every event named `name`. Resolves, once the
 * back end can reach the page, with a function that ends the subscription.
 */
export async function listen(name, handler) {
  const t = currentTransport();
  await t.ready;
  if (!listeners.has(name)) listeners.set(name, new Set());
  const entry = (payload) => handler(payload);
  listeners.get(name).add(entry);
  return () => listeners.get(name)?.delete(entry);
}

/**
 * Calls `handler()` each time the back end's channel was lost and is back
 * (serve mode's event stream reconnecting); the window shells never lose it.
 */
export function onReconnect(handler) {
  reconnectHandlers.add(handler);
  return () => reconnectHandlers.delete(handler);
}

// Set up at once, so that the GTK shell's receiving function exists before
// the shell could call it, and serve mode's event stream starts connecting
// while the page is still drawing.
currentTransport();
