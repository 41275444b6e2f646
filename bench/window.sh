#!/usr/bin/env bash
# Time from the window program's start to its page having loaded (GTK under
# Xvfb): the start is taken just before the exec of the window probe (the
# program's window with the tests' observer, built beside it in helpers/;
# `quillomar` itself execs its window program first), the end when the
# probe reports the finished load, then the first bridge round trip
# (a status query, so it includes one `npm prefix -g`). Median of BENCH_RUNS
# (default 7) starts, each with a fresh home folder; target < 300 ms to the
# loaded page.
#
# Usage: bench/window.sh [build folder]   (default: build/release; needs the
# GTK window, Xvfb and dbus-run-session)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
build=${1:-$root/build/release}
[ "$(cat "$build/window-shell.txt" 2>/dev/null)" = GTK ] || { echo "$build has no GTK window" >&2; exit 1; }
if [ -z "${QUILL_BENCH_IN_SESSION:-}" ]; then
  command -v dbus-run-session >/dev/null || { echo "dbus-run-session is not installed" >&2; exit 1; }
  exec env QUILL_BENCH_IN_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi
work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

read -r loaded bridge n < <(python3 - "$build/helpers/quillomar-window-probe" "$work" "${BENCH_RUNS:-7}" <<'PY'
import os, statistics, subprocess, sys, time
exe, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
loaded, bridge = [], []
for i in range(runs + 1):  # the first start warms the caches and is not counted
    home = os.path.join(work, f"home{i}")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_STATE_HOME=os.path.join(home, "state"))
    t0 = time.monotonic()
    p = subprocess.Popen([exe, "close"], env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
    t_loaded = t_bridge = None
    for line in p.stderr:
        if line.startswith("probe: loaded") and t_loaded is None:
            t_loaded = time.monotonic() - t0
        elif line.startswith("probe: bridge reply") and t_bridge is None:
            t_bridge = time.monotonic() - t0
    if p.wait(timeout=60) != 0 or t_loaded is None or t_bridge is None:
        sys.exit(f"start {i}: the window did not load and close (status {p.returncode})")
    if i:
        loaded.append(t_loaded * 1000)
        bridge.append(t_bridge * 1000)
print(f"{statistics.median(loaded):.0f} {statistics.median(bridge):.0f} {runs}")
PY
)
echo "window: page loaded after $loaded ms, first bridge reply after $bridge ms (median of $n)"
bench_record "Window shown: start to page loaded (GTK, Xvfb)" "$loaded ms" "" "" "" "< 300 ms" \
  "$(holds "$loaded" '<' 300)" "median of $n; first bridge reply (a status query) at $bridge ms"
