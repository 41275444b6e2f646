#!/usr/bin/env bash
# End to end: the whole install run in the loopback sandbox with the real
# program, real Node.js 22 from the mirror, a real registry server and the
# sample package's real wizard in a real pseudo terminal. Then a second run
# on the configured machine (the direct path). Checks the event stream, what
# the "browser" was given and got, the state afterwards, and that nothing the
# runs started is left behind.
#
# Usage: install_e2e.sh QUILLOMAR_BINARY WORK_DIR
e2e_label=E2E
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"

check_events() {  # file, expected path word
  node - "$1" "$2" <<'JS'
const fs = require('fs');
const [file, path] = process.argv.slice(2);
const events = fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
const keys = ['status', 'progress', 'detail', 'error', 'log'];
for (const e of events) {
  if (JSON.stringify(Object.keys(e)) !== JSON.stringify(keys)) throw new Error('payload keys: ' + JSON.stringify(e));
}
const stages = events.filter((e) => e.status).map((e) => e.status);
if (events.some((e) => e.status === 'error')) throw new Error('error event: ' + JSON.stringify(events.find((e) => e.status === 'error')));
const last = events.filter((e) => e.status).pop();
if (!last || last.status !== 'done' || last.progress !== 100) throw new Error('last stage is not done 100: ' + JSON.stringify(last));
let prev = 0;
for (const e of events.filter((e) => e.status)) {
  if (e.progress < prev && e.status !== 'error') throw new Error(`progress went back: ${prev} -> ${e.progress} (${e.status})`);
  prev = e.progress;
}
const want = path === 'fresh' ? ['checking', 'installing_kestrune', 'configuring', 'waiting_oauth', 'completing', 'done']
                              : ['completing', 'done'];
for (const s of want) if (!stages.includes(s)) throw new Error(`stage ${s} missing in ${path} run: ${[...new Set(stages)]}`);
if (path !== 'fresh' && stages.some((s) => ['configuring', 'downloading_node', 'installing_kestrune'].includes(s)))
  throw new Error('direct path did more than start: ' + [...new Set(stages)]);
// No event may carry a whole token.
const tokenFile = process.env.HOME + '/.kestrune/kestrune.json';
if (fs.existsSync(tokenFile)) {
  const token = JSON.parse(fs.readFileSync(tokenFile, 'utf8')).gateway.auth.token;
  if (fs.readFileSync(file, 'utf8').includes(token)) throw new Error('an event shows the whole gateway token');
}
console.log(`${path} run: ${events.length} events, stages ${[...new Set(stages)].join(' → ')}`);
JS
}

check_dashboard_opened() {  # minimum count of dashboard pages answered 200 with the right token
  node - "$work/browser.log" "$1" <<'JS'
const fs = require('fs');
const [file, min] = process.argv.slice(2);
const token = JSON.parse(fs.readFileSync(process.env.HOME + '/.kestrune/kestrune.json', 'utf8')).gateway.auth.token;
const port = process.env.QUILLOMAR_GATEWAY_PORT;
const opened = fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
if (!opened.some((o) => o.kind === 'sign-in' && o.status === 200)) throw new Error('sign-in was not approved: ' + JSON.stringify(opened));
const dash = opened.filter((o) => o.kind === 'page' && new URL(o.url).port === port && new URL(o.url).searchParams.get('token') === token);
if (dash.filter((o) => o.status === 200).length < Number(min)) throw new Error('dashboard not opened with the token: ' + JSON.stringify(opened));
console.log(`dashboard opened ${dash.length} time(s), answered ${dash.map((o) => o.status)}`);
JS
}

echo "=== fresh machine"
bash "$run" "$bin" "$work" --json > "$work.fresh.ndjson" || { tail -20 "$work.fresh.ndjson" >&2; fail "fresh install run failed"; }
mv "$work.fresh.ndjson" "$work/fresh.ndjson"
e2e_use_sandbox_env
check_events "$work/fresh.ndjson" fresh || fail "fresh run events"
check_dashboard_opened 1 || fail "fresh run dashboard"
[ "$("$bin" status)" = installed_configured ] || fail "state after the fresh run: $("$bin" status)"
curl -fs -o /dev/null "http://127.0.0.1:$QUILLOMAR_GATEWAY_PORT/?token=wrong" && fail "dashboard accepted a wrong token"

echo "=== configured machine (gateway stopped first)"
"$npm_config_prefix/bin/kestrune-cn" gateway stop >/dev/null 2>&1 || true
# A new login session has ~/.local/bin on PATH (Debian's ~/.profile adds it),
# as a new Windows process sees the machine Path with Node.js in it.
export PATH=$HOME/.local/bin:$PATH
(cd "$work" && "$bin" install --json) > "$work/direct.ndjson" || { tail -20 "$work/direct.ndjson" >&2; fail "direct run failed"; }
check_events "$work/direct.ndjson" direct || fail "direct run events"
check_dashboard_opened 2 || fail "direct run dashboard"

e2e_finish
