# shellcheck shell=bash
# Start-up and ending shared by the sandbox e2e scripts, sourced by each of
# them with its own arguments: QUILLOMAR_BINARY WORK_DIR. Before sourcing,
# set e2e_label (the word before "FAIL" in a failure line); a script that has
# more to show on failure defines e2e_fail_details. Programs a script starts
# itself go into e2e_pids, ended before the sandbox is stopped.
set -euo pipefail
# shellcheck disable=SC2034  # used by the scripts that source this
bin=$(realpath "$1")
work=$2
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
run=$root/scripts/sandbox/run-install.sh
e2e_pids=()

fail() {
  echo "${e2e_label:?} FAIL: $*" >&2
  if declare -F e2e_fail_details >/dev/null; then e2e_fail_details; fi
  exit 1
}

cleanup() {
  for p in "${e2e_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  bash "$run" --stop "$work" >/dev/null 2>&1 || true
}
trap cleanup EXIT

# A fresh machine in the sandbox (mirror, registry, sample package, browser
# stand-in), its environment taken into this shell.
e2e_prepare() {
  bash "$run" --prepare "$work"
  e2e_use_sandbox_env
}

e2e_use_sandbox_env() {
  # shellcheck disable=SC1091
  . "$work/env.sh"
}

# The browser stand-in opened the dashboard with the machine's gateway token
# and got it (HTTP 200) at least once.
e2e_dashboard_opened() {
  node - "$work/browser.log" <<'JS'
const fs = require('fs');
const token = JSON.parse(fs.readFileSync(process.env.HOME + '/.kestrune/kestrune.json', 'utf8')).gateway.auth.token;
const opened = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
const dash = opened.filter((o) => o.kind === 'page' && new URL(o.url).searchParams.get('token') === token && o.status === 200);
if (!dash.length) throw new Error('dashboard not opened with the token: ' + JSON.stringify(opened));
console.log(`dashboard opened and answered ${dash.length} time(s)`);
JS
}

# Stops the sandbox and fails when anything the run started from the work
# folder is still running; otherwise prints the pass line.
e2e_finish() {
  cleanup
  trap - EXIT
  sleep 1
  if pgrep -f "$work/" >/dev/null; then
    pgrep -fa "$work/" >&2
    fail "processes left behind"
  fi
  echo "1 passed, 0 failed"
}
