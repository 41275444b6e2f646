#!/usr/bin/env bash
# End to end through the GTK window: in the loopback sandbox of
# install_e2e.sh, a fresh machine; the program opens its window on a virtual
# X server, the main button is clicked as a user clicks it, and the page
# follows the run (events through the shell's bridge) to
# "✓ Kestrune 已在浏览器打开". Then checks the dashboard was opened with the
# token, the state, and that nothing is left running once the window is
# closed. Runs inside dbus-run-session (CTest starts it so).
#
# Usage: window_install_e2e.sh QUILLOMAR_BINARY WORK_DIR WINDOW_PROBE
# (WINDOW_PROBE: the program's window with the GUI tests' observer, which
# reports on stderr and clicks as its arguments say; see tests/gui/window_smoke.sh).
e2e_label="WINDOW E2E"
e2e_fail_details() {
    if [ -f "$work/window.err" ]; then grep -v '^dbus-daemon' "$work/window.err" | tail -30 >&2; fi
}
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"

probe=$(realpath "$3")
e2e_prepare
export NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
e2e_pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"

cd "$work"
"$probe" press-main watch >"$work/window.out" 2>"$work/window.err" &
window=$!
e2e_pids+=("$window")
done_text='✓ Kestrune 已在浏览器打开'
end=$((SECONDS + 900))
until grep -q "^probe: text .*$done_text" "$work/window.err"; do
    kill -0 "$window" 2>/dev/null || fail "the window ended before the run was done"
    grep -q '^probe: text .*重试' "$work/window.err" && fail "the run failed"
    [ $SECONDS -lt $end ] || fail "no done after 900 s"
    sleep 1
done
grep -q '^probe: press main button at ' "$work/window.err" || fail "the button was not pressed"

e2e_dashboard_opened || fail "dashboard"
[ "$("$bin" status)" = installed_configured ] || fail "state after the run: $("$bin" status)"

kill "$window"
wait "$window" 2>/dev/null || true
e2e_finish
