#!/usr/bin/env bash
# End to end through the GTK window: in the loopback sandbox of
# install_e2e.sh, a fresh machine; the program opens its window on a virtual
# X server, the main button is clicked as a user clicks it, and the page
# follows the run (events through the shell's bridge) to
# "✓ Kestrune 已在浏览器打开". Then checks the dashboard was opened with the
# token, the state, and that nothing is left running once the window is
# closed. Runs inside dbus-run-session (CTest starts it so).
#
# Usage: window_install_e2e.sh QUILLOMAR_BINARY WORK_DIR
set -euo pipefail
bin=$(realpath "$1")
work=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
run=$root/scripts/sandbox/run-install.sh
fail() { echo "WINDOW E2E FAIL: $*" >&2; [ -f "$work/window.err" ] && grep -v '^dbus-daemon' "$work/window.err" | tail -30 >&2; exit 1; }
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    bash "$run" --stop "$work" >/dev/null 2>&1 || true
}
trap cleanup EXIT

bash "$run" --prepare "$work"
# shellcheck disable=SC1091
. "$work/env.sh"
export NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"

cd "$work"
QUILLOMAR_WINDOW_PROBE="press-main watch" "$bin" >"$work/window.out" 2>"$work/window.err" &
window=$!
pids+=("$window")
done_text='✓ Kestrune 已在浏览器打开'
end=$((SECONDS + 900))
until grep -q "^probe: text .*$done_text" "$work/window.err"; do
    kill -0 "$window" 2>/dev/null || fail "the window ended before the run was done"
    grep -q '^probe: text .*重试' "$work/window.err" && fail "the run failed"
    [ $SECONDS -lt $end ] || fail "no done after 900 s"
    sleep 1
done
grep -q '^probe: press main button at ' "$work/window.err" || fail "the button was not pressed"

node - "$work/browser.log" <<'JS' || fail "dashboard"
const fs = require('fs');
const token = JSON.parse(fs.readFileSync(process.env.HOME + '/.kestrune/kestrune.json', 'utf8')).gateway.auth.token;
const opened = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
const dash = opened.filter((o) => o.kind === 'page' && new URL(o.url).searchParams.get('token') === token && o.status === 200);
if (!dash.length) throw new Error('dashboard not opened with the token: ' + JSON.stringify(opened));
console.log(`dashboard opened and answered ${dash.length} time(s)`);
JS
[ "$("$bin" status)" = installed_configured ] || fail "state after the run: $("$bin" status)"

kill "$window"
wait "$window" 2>/dev/null || true
cleanup
trap - EXIT
sleep 1
if pgrep -f "$work/" >/dev/null; then
    pgrep -fa "$work/" >&2
    fail "processes left behind"
fi
echo "1 passed, 0 failed"
