#!/usr/bin/env bash
# GUI smoke tests of the GTK window on a virtual X server (Xvfb), each run
# inside its own session bus (dbus-run-session, started by CTest).
#
#   window_smoke.sh MODE QUILLOMAR WORKDIR PROBE, MODE one of:
#   window     the window, the page, the bridge, links, closing
#   single     a second start of QUILLOMAR presents the first window and exits
#   no-display without a display: one line, pointing to `install`;
#              without the window program beside it: an error
#   interrupt  closing the window, or a SIGTERM, while npm installs:
#              npm and what it started end, the run log is closed
#   reload     the page reloaded while npm installs: it shows the
#              run's stage, never offers 开始安装, then its end
#
# PROBE is the program's window with a test observer
# (tests/window_probe/gtk_window_probe.cpp): it reports what the window did
# on stderr, one "probe: …" line per fact, and acts as its arguments say.
# The default browser is
# a recorder registered the way a desktop registers one (mimeapps.list), so
# the links that reach "the browser" can be checked.
set -euo pipefail
mode=$1
program=$2
work=$3
probe=$4
rm -rf "$work/$mode"
mkdir -p "$work/$mode"
dir=$(cd "$work/$mode" && pwd)

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check_line() {  # file, extended regex, what
    grep -qE "$2" "$1" || fail "$3 (no line matching /$2/ in $1)"
}

# A clean user: no installed package, no desktop settings of the machine's.
export HOME="$dir/home"
export XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache"
export XDG_STATE_HOME="$dir/state" XDG_RUNTIME_DIR="$dir/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1  # no accessibility bus to start and leave behind
unset BROWSER WAYLAND_DISPLAY

cat >"$dir/browser.sh" <<EOF
#!/bin/sh
echo "\$1" >>"$dir/opened.txt"
EOF
chmod +x "$dir/browser.sh"
cat >"$XDG_DATA_HOME/applications/recording-browser.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Recording browser
Exec=$dir/browser.sh %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
EOF
printf '[Default Applications]\nx-scheme-handler/http=recording-browser.desktop\nx-scheme-handler/https=recording-browser.desktop\n' \
    >"$XDG_CONFIG_HOME/mimeapps.list"

if [ "$mode" = no-display ]; then
    status=0
    env -u DISPLAY "$program" >"$dir/out.txt" 2>"$dir/err.txt" || status=$?
    [ "$status" -ne 0 ] || fail "exit status 0 without a display"
    [ "$(wc -l <"$dir/err.txt")" -eq 1 ] || fail "expected one line on stderr, got: $(cat "$dir/err.txt")"
    check_line "$dir/err.txt" 'quillomar install' "points to quillomar install"
    [ ! -s "$dir/out.txt" ] || fail "unexpected stdout: $(cat "$dir/out.txt")"
    # The program alone, without the window program beside it: it says what
    # is missing and fails, even where a quillomar-window is found on PATH.
    mkdir -p "$dir/alone" "$dir/path"
    cp "$program" "$dir/alone/quillomar"
    printf '#!/bin/sh\necho from-path\n' >"$dir/path/quillomar-window"
    chmod +x "$dir/path/quillomar-window"
    status=0
    PATH="$dir/path:$PATH" "$dir/alone/quillomar" >"$dir/alone-out.txt" 2>"$dir/alone-err.txt" || status=$?
    [ "$status" -ne 0 ] || fail "exit status 0 without the window program"
    check_line "$dir/alone-err.txt" "$dir/alone/quillomar-window" "names the missing window program"
    [ ! -s "$dir/alone-out.txt" ] || fail "ran something else: $(cat "$dir/alone-out.txt")"
    [ $failures -eq 0 ] && echo "no-display: ok"
    exit $((failures > 0))
fi

# The virtual screen; -displayfd picks a free display number.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb_pid=$!
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT
display=""
for _ in $(seq 100); do
    display=$(cat "$dir/display" 2>/dev/null || true)
    [ -z "$display" ] || break
    sleep 0.1
done
[ -n "$display" ] || { echo "FAIL: Xvfb did not start: $(cat "$dir/xvfb.log")" >&2; exit 1; }
export DISPLAY=":$display"

# wait_for FILE REGEX SECONDS: true once a line matches.
wait_for() {
    local end=$((SECONDS + $3))
    while [ $SECONDS -lt $end ]; do
        grep -qE "$2" "$1" 2>/dev/null && return 0
        sleep 0.2
    done
    return 1
}
# wait_pid PID SECONDS: the exit status, or 124 after the time-out.
wait_pid() {
    local end=$((SECONDS + $2))
    while kill -0 "$1" 2>/dev/null; do
        [ $SECONDS -lt $end ] || return 124
        sleep 0.2
    done
    local rc=0
    wait "$1" || rc=$?
    return $rc
}

states='(not_installed|installed_only|installed_configured)'

if [ "$mode" = window ]; then
    "$probe" links drag close "snapshot=$work/window.png" >"$dir/out.txt" 2>"$dir/err.txt" &
    pid=$!
    pids+=("$pid")
    rc=0
    wait_pid "$pid" 120 || rc=$?
    err="$dir/err.txt"
    [ "$rc" -eq 0 ] || fail "the window did not end the program with status 0 when the page closed it (status $rc)"
    # 750 x 550, centred on the 1280 x 800 screen, no decorations, fixed size, RGBA visual.
    check_line "$err" '^probe: window 750x550 at 265,125 on 1280x800 view 750x550 decorated=0 resizable=0 depth=32 title=CorvaleAI一键部署$' \
        "window geometry"
    check_line "$err" '^probe: loaded app://quillomar/index.html$' "page loaded from app://"
    check_line "$err" "^probe: bridge reply \\{\"ok\":true,\"value\":\"$states\"\\}$" "bridge round trip"
    check_line "$err" '^probe: page \{"href":"app://quillomar/index.html","title":"CorvaleAI一键部署","width":750,"height":550,' \
        "page title and viewport"
    check_line "$err" '"styleSheets":[1-9]' "style sheet served"
    check_line "$err" '"receiver":"function"' "the page's dispatcher is defined"
    if [[ "$(cat "$err")" =~ \"imagesLoaded\":([0-9]+),\"images\":([0-9]+) ]]; then
        [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ] ||
            fail "only ${BASH_REMATCH[1]} of ${BASH_REMATCH[2]} images loaded"
    else
        fail "no image facts"
    fi
    # The page drew the window: nearly every pixel opaque, and more than a fill.
    snap=$(grep -E '^probe: snapshot ' "$err" || true)
    [[ "$snap" =~ snapshot\ 750x550\ saved=1\ opaque=([0-9]+)%\ colours=([0-9]+) ]] || fail "snapshot: $snap"
    [ "${BASH_REMATCH[1]:-0}" -ge 90 ] || fail "only ${BASH_REMATCH[1]:-0}% of the window painted"
    [ "${BASH_REMATCH[2]:-0}" -ge 20 ] || fail "only ${BASH_REMATCH[2]:-0} colours: nothing rendered"
    # Links: a _blank link and Ctrl-/Shift-clicks reach the default browser,
    # in that order, whether the page's link opener or the shell's own rule
    # (links out of the page's sight) handles them; a plain click, Alt, the
    # middle button and file: do not; and the window still shows the page.
    expected=$'http://127.0.0.1:65001/blank\nhttps://127.0.0.1:65001/ctrl\nhttp://127.0.0.1:65001/shift'
    expected+=$'\nhttp://127.0.0.1:65001/shell-blank\nhttp://127.0.0.1:65001/shell-ctrl'
    wait_for "$dir/opened.txt" shell-ctrl 10 || true
    opened=$(cat "$dir/opened.txt" 2>/dev/null || true)
    [ "$opened" = "$expected" ] || fail "default browser got: [$opened], expected: [$expected]"
    check_line "$err" '^probe: navigation open-outside http://127.0.0.1:65001/shell-blank$' "shell rule: _blank link"
    check_line "$err" '^probe: navigation refuse http://127.0.0.1:65001/shell-plain$' "shell rule: plain click"
    check_line "$err" '^probe: location app://quillomar/index.html$' "the web view stayed on the page"
    # Dragging: a secondary press on the title bar asks for nothing; a held
    # primary press moves the window, once.
    secondary=$(sed -n '/^probe: drag secondary press$/,/^probe: drag press$/p' "$err" | grep -c '^probe: start-drag' || true)
    primary=$(sed -n '/^probe: drag press$/,$p' "$err" | grep '^probe: start-drag' || true)
    check_line "$err" '^probe: drag secondary press$' "drag presses made"
    [ "$secondary" = 0 ] || fail "a secondary press asked to move the window"
    [ "$primary" = "probe: start-drag held=1" ] || fail "primary press on the title bar: [$primary]"
    check_line "$err" '^probe: ready$' "probe finished"
    [ $failures -eq 0 ] && echo "window: ok (screenshot: $work/window.png)"
elif [ "$mode" = single ]; then
    "$probe" close-when-presented >"$dir/first.out" 2>"$dir/first.err" &
    first=$!
    pids+=("$first")
    wait_for "$dir/first.err" '^probe: ready$' 90 || fail "first window not ready: $(cat "$dir/first.err")"
    # Sub-commands are not one-instance: they run beside the window.
    status_out=$("$program" status 2>"$dir/status.err") || fail "status beside the window failed"
    [[ "$status_out" =~ ^$states$ ]] || fail "status beside the window printed: $status_out"
    # The program as a user starts it again (it becomes quillomar-window):
    # it hands over to the open window and ends, rather than keeping a
    # window of its own open.
    rc=0
    timeout 60 "$program" >"$dir/second.out" 2>"$dir/second.err" || rc=$?
    [ "$rc" -eq 0 ] || fail "second start exited with $rc: $(cat "$dir/second.err")"
    rc=0
    wait_pid "$first" 30 || rc=$?
    grep -q '^probe: presented$' "$dir/first.err" || fail "the first window was not presented"
    [ "$rc" -eq 0 ] || fail "first window did not close cleanly (status $rc)"
    [ "$(grep -c '^probe: loaded ' "$dir/first.err")" -eq 1 ] || fail "the page was loaded more than once"
    [ $failures -eq 0 ] && echo "single: ok"
elif [ "$mode" = interrupt ]; then
    # Node.js 22 is there; npm "installs" for ever, with a child of its own.
    mkdir -p "$dir/bin"
    printf '#!/bin/sh\n[ "$1" = -v ] && echo v22.14.0\nexit 0\n' >"$dir/bin/node"
    cat >"$dir/bin/npm" <<NPM
#!/bin/sh
case "\$1" in
  prefix) echo "$dir/npm-global" ;;
  install) sleep 600 & echo \$! >"\$QUILL_NPM_PID.child"; echo \$\$ >"\$QUILL_NPM_PID"; wait ;;
  *) exit 0 ;;
esac
NPM
    chmod +x "$dir/bin/node" "$dir/bin/npm"
    printf 'PATH="%s:/usr/bin:/bin"\n' "$dir/bin" >"$dir/environment"
    # One window closed through the page, one ended by SIGTERM.
    for how in close term; do
        export QUILL_NPM_PID="$dir/npm-$how"
        PATH="$dir/bin:/usr/bin:/bin" QUILLOMAR_MACHINE_ENV_FILE="$dir/environment" \
            "$probe" press-main close-on-usr1 >"$dir/$how.out" 2>"$dir/$how.err" &
        pid=$!
        pids+=("$pid")
        if ! wait_for "$QUILL_NPM_PID.child" . 120 || ! wait_for "$QUILL_NPM_PID" . 10; then
            fail "$how: npm install was not reached"
            continue
        fi
        npm_pid=$(cat "$QUILL_NPM_PID")
        child_pid=$(cat "$QUILL_NPM_PID.child")
        if [ $how = close ]; then kill -USR1 "$pid"; else kill -TERM "$pid"; fi
        rc=0
        wait_pid "$pid" 60 || rc=$?
        [ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] || fail "$how: the program did not end non-zero (status $rc)"
        for p in "$npm_pid" "$child_pid"; do
            for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
            ! kill -0 "$p" 2>/dev/null || { fail "$how: process $p of npm still runs"; kill -9 "$p"; }
        done
        # This run's log, as its first event named it (other tests write
        # their logs into the same folder beside the program).
        log=$(grep -oE '日志文件: [^"]+\.log' "$dir/$how.err" | head -1 | sed 's/^日志文件: //' || true)
        [ -n "$log" ] || { fail "$how: no run log named"; continue; }
        grep -q '★ 安装已被中断，安装未完成 ★' "$log" || fail "$how: the run log has no closing line ($log)"
    done
    grep -q '^probe: close requested$' "$dir/close.err" || fail "close: the window was not asked to close"
    [ $failures -eq 0 ] && echo "interrupt: ok"
elif [ "$mode" = reload ]; then
    # Node.js 22 is there; npm "installs" until the test ends its child, then fails.
    mkdir -p "$dir/bin"
    printf '#!/bin/sh\n[ "$1" = -v ] && echo v22.14.0\nexit 0\n' >"$dir/bin/node"
    cat >"$dir/bin/npm" <<NPM
#!/bin/sh
case "\$1" in
  prefix) echo "$dir/npm-global" ;;
  install) sleep 600 & echo \$! >"$dir/npm.child"; wait; echo "npm ERR! network" >&2; exit 1 ;;
  *) exit 0 ;;
esac
NPM
    chmod +x "$dir/bin/node" "$dir/bin/npm"
    printf 'PATH="%s:/usr/bin:/bin"\n' "$dir/bin" >"$dir/environment"
    err="$dir/err.txt"
    PATH="$dir/bin:/usr/bin:/bin" QUILLOMAR_MACHINE_ENV_FILE="$dir/environment" \
        "$probe" press-main watch reload-on-usr2 close-on-usr1 >"$dir/out.txt" 2>"$err" &
    pid=$!
    pids+=("$pid")
    busy='^probe: button 正在安装 Kestrune\.\.\.\|1\|installing_kestrune$'
    if wait_for "$dir/npm.child" . 120 && wait_for "$err" "$busy" 30; then
        kill -USR2 "$pid"
        wait_for "$err" '^probe: reload requested$' 10 || fail "the page was not reloaded"
        # The reloaded page's own button, once it has drawn the stage.
        after() { sed -n '/^probe: reload requested$/,$p' "$err"; }
        end=$((SECONDS + 30))
        until after | grep -qE "$busy" || [ $SECONDS -ge $end ]; do sleep 0.2; done
        after | grep -qE "$busy" || fail "after the reload the page did not show the npm stage"
        kill "$(cat "$dir/npm.child")"
        end=$((SECONDS + 30))
        until after | grep -qE '^probe: button 开始安装\|0\|error$' || [ $SECONDS -ge $end ]; do sleep 0.2; done
        after | grep -qE '^probe: button 开始安装\|0\|error$' || fail "the reloaded page did not show the run's end"
        # The page's text is reported every half second, its button more often.
        end=$((SECONDS + 10))
        until after | grep -q '^probe: text .*❌' || [ $SECONDS -ge $end ]; do sleep 0.2; done
        after | grep -q '^probe: text .*❌' || fail "no error box after the run failed"
        # Between the reload and the end, the button never offered a new run.
        ! after | sed '/|error$/,$d' | grep -qE '^probe: button 开始安装\|0\|' ||
            fail "the reloaded page offered 开始安装 while the run was under way"
    else
        fail "npm install was not reached with the stage on screen"
    fi
    kill -USR1 "$pid"
    wait_pid "$pid" 60 || true
    [ $failures -eq 0 ] && echo "reload: ok"
else
    echo "unknown mode $mode" >&2
    exit 2
fi
if [ $failures -ne 0 ]; then
    echo "--- program stderr:" >&2
    cat "$dir"/*.err "$dir/err.txt" 2>/dev/null | grep -v '^dbus-daemon' | tail -40 >&2 || true
    exit 1
fi
