#!/usr/bin/env bash
# End to end from the page: in the loopback sandbox of install_e2e.sh, a fresh
# machine; `quillomar serve` runs the real back end, and Chromium presses the
# page's button and follows the run to "✓ Kestrune 已在浏览器打开". Then checks
# that the dashboard was opened with the token and nothing is left running.
#
# Usage: page_install_e2e.sh QUILLOMAR_BINARY WORK_DIR
set -euo pipefail
bin=$(realpath "$1")
work=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
run=$root/scripts/sandbox/run-install.sh
fail() { echo "PAGE E2E FAIL: $*" >&2; exit 1; }
cleanup() { bash "$run" --stop "$work" >/dev/null 2>&1 || true; }
trap cleanup EXIT

bash "$run" --prepare "$work"
# shellcheck disable=SC1091
. "$work/env.sh"
QUILLOMAR_BIN=$bin node "$root/tests/page/page_e2e.mjs" || fail "the page run did not end on done"

node - "$work/browser.log" <<'JS' || fail "dashboard"
const fs = require('fs');
const token = JSON.parse(fs.readFileSync(process.env.HOME + '/.kestrune/kestrune.json', 'utf8')).gateway.auth.token;
const opened = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
const dash = opened.filter((o) => o.kind === 'page' && new URL(o.url).searchParams.get('token') === token && o.status === 200);
if (!dash.length) throw new Error('dashboard not opened with the token: ' + JSON.stringify(opened));
console.log(`dashboard opened and answered ${dash.length} time(s)`);
JS
[ "$("$bin" status)" = installed_configured ] || fail "state after the run: $("$bin" status)"

cleanup
trap - EXIT
sleep 1
if pgrep -f "$work/" >/dev/null; then
  pgrep -fa "$work/" >&2
  fail "processes left behind"
fi
echo "1 passed, 0 failed"
