#!/usr/bin/env bash
# End to end from the page: in the loopback sandbox of install_e2e.sh, a fresh
# machine; `quillomar serve` runs the real back end, and Chromium presses the
# page's button and follows the run to "✓ Kestrune 已在浏览器打开". Then checks
# that the dashboard was opened with the token and nothing is left running.
#
# Usage: page_install_e2e.sh QUILLOMAR_BINARY WORK_DIR
e2e_label="PAGE E2E"
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"

e2e_prepare
QUILLOMAR_BIN=$bin node "$root/tests/page/page_e2e.mjs" || fail "the page run did not end on done"

e2e_dashboard_opened || fail "dashboard"
[ "$("$bin" status)" = installed_configured ] || fail "state after the run: $("$bin" status)"

e2e_finish
