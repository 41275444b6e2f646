#!/usr/bin/env bash
# Time from the window program's start to its page having loaded (GTK under
# Xvfb): the start is taken just before the exec of the window probe (the
# program's window with the tests' observer, built beside it in helpers/;
# `quillomar` itself execs its window program first), the end when the
# probe reports the finished load, then the first bridge round trip
# (a status query, so it includes one `npm prefix -g`). Median of BENCH_RUNS
# (default 7) starts, each with a fresh home folder; target < 300 ms to the
# loaded page and at most 1.1 times the peer.
#
# The peer is bench/window_peer.c, built here with the system's compiler: the
# smallest WebKitGTK program with the window's settings, loading the same
# page files from a folder on disk (file://, so the page's root-relative
# addresses are made relative in its copy of index.html). The two are started
# in turn, so the shared machine's load drifts over both alike; the load
# average is printed beside the figures.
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

# shellcheck disable=SC2046  # pkg-config's flags are words
"${CC:-cc}" -O2 -o "$work/window_peer" "$root/bench/window_peer.c" $(pkg-config --cflags --libs webkit2gtk-4.1)
cp -r "$root/ui" "$work/page"
sed -i 's#"/assets/#"assets/#g' "$work/page/index.html"

read -r loaded bridge peer n < <(python3 - "$build/helpers/quillomar-window-probe" "$work" "${BENCH_RUNS:-7}" <<'PY'
import os, statistics, subprocess, sys, time
exe, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
loaded, bridge, peer = [], [], []

def start(i, argv, marks):
    home = os.path.join(work, f"home{i}-{len(marks)}")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_STATE_HOME=os.path.join(home, "state"))
    t0 = time.monotonic()
    p = subprocess.Popen(argv, env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
    seen = {}
    for line in p.stderr:
        for m in marks:
            if line.startswith(m) and m not in seen:
                seen[m] = (time.monotonic() - t0) * 1000
    if p.wait(timeout=60) != 0 or len(seen) != len(marks):
        sys.exit(f"start {i} of {argv[0]}: the window did not load and close (status {p.returncode})")
    return [seen[m] for m in marks]

for i in range(runs + 1):  # the first start of each warms the caches and is not counted
    ours = start(i, [exe, "close"], ["probe: loaded", "probe: bridge reply"])
    floor = start(i, [os.path.join(work, "window_peer"), os.path.join(work, "page")], ["peer: loaded"])
    if i:
        loaded.append(ours[0])
        bridge.append(ours[1])
        peer.append(floor[0])
print(f"{statistics.median(loaded):.0f} {statistics.median(bridge):.0f} {statistics.median(peer):.0f} {runs}")
PY
)
ratio=$(awk -v a="$loaded" -v b="$peer" 'BEGIN{printf "%.2f", a / b}')
load=$(cut -d' ' -f1-3 /proc/loadavg)
echo "window: page loaded after $loaded ms (bare WebKitGTK peer: $peer ms, ${ratio}x), first bridge reply after $bridge ms (median of $n; load average $load)"
bench_record "Window shown: start to page loaded (GTK, Xvfb)" "$loaded ms" "bare WebKitGTK page" "$peer ms" "${ratio}x" \
  "< 300 ms, <= 1.1x" "$( [ "$(holds "$loaded" '<' 300)" = yes ] && holds "$ratio" '<=' 1.1 || echo no)" \
  "median of $n; first bridge reply (a status query) at $bridge ms; load average $load"
