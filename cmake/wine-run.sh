#!/usr/bin/env bash
# CTest's emulator for the cross build: runs a Windows test program under
# Wine in a private prefix. The prefix lives beside the program, i.e. in the
# build folder (QUILL_WINEPREFIX overrides it), so test discovery and test
# runs share it whatever their working folder.
#
#   wine-run.sh PROGRAM.exe [ARGS...]   run a program (made ready first)
#   wine-run.sh --prepare PREFIX        only make the prefix ready
#   wine-run.sh --stop PREFIX           end every program of the prefix
#
# Making the prefix ready happens once, under a lock, so that the first
# test programs started together (discovery of two executables, parallel
# tests) do not race: wineboot -i, Windows 10 as the reported version, no
# prompts to install Mono or Gecko, and the null graphics driver. A prefix whose set-up was cut short
# has no ready mark and is set up again.
set -euo pipefail

export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}

case "${1:-}" in
  --prepare|--stop) mode=$1; prefix=$2 ;;
  "") echo "usage: wine-run.sh PROGRAM [ARGS...]" >&2; exit 2 ;;
  *) mode=run
     program_dir=$(cd "$(dirname "$1")" && pwd)
     prefix=${QUILL_WINEPREFIX:-$program_dir/wineprefix} ;;
esac
export WINEPREFIX=$prefix

if [ "$mode" = --stop ]; then
  # Detached test programs may still run; -k ends them and the server.
  [ -d "$prefix" ] && wineserver -k 2>/dev/null || true
  exit 0
fi

mkdir -p "$prefix"
exec 9>"$prefix.lock"
flock 9
if [ ! -f "$prefix/.quill-ready" ]; then
  echo "wine-run: setting up the Wine prefix $prefix" >&2
  wineboot -i >/dev/null 2>&1 || true
  wine winecfg /v win10 >/dev/null 2>&1 || true
  # Waits until the server has written the registry to disk.
  wineserver -w
  if [ ! -f "$prefix/system.reg" ] || ! grep -qi 'ProductName"="Microsoft Windows 10' "$prefix/system.reg"; then
    echo "wine-run: the Wine prefix $prefix could not be set up" >&2
    exit 1
  fi
  touch "$prefix/.quill-ready"
fi
# Test programs have no display; a window (the program's own, created hidden
# before a start failure) goes to Wine's null driver instead of failing. Read
# when Wine's desktop starts, so a running server is ended first.
if [ ! -f "$prefix/.quill-null-graphics" ]; then
  wineserver -k 2>/dev/null || true
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || true
  wineserver -w
  touch "$prefix/.quill-null-graphics"
fi
[ "$mode" = --prepare ] && exit 0

# Debian's wineserver ends as soon as its last program does, so every test
# would pay for a new server and Wine's services (seconds each). A server
# that waits a minute for the next program serves the whole run instead;
# the cleanup test (--stop) ends it, and it ends on its own otherwise.
# Wine's services start with the first program and live as long as the
# server: they are started here by a program that holds none of the
# caller's files, since CTest waits until nobody holds a test's output pipe.
# The lock is held until they are up: a test started beside the first one
# would otherwise start its own program meanwhile, Wine's services would
# start from that one and keep its output pipe, and CTest would wait for the
# server's minute to pass before it counted that test as ended.
detached() {
  (
    for fd in /proc/$BASHPID/fd/*; do
      fd=${fd##*/}
      [ "$fd" -gt 2 ] && eval "exec $fd>&-"
    done
    exec "$@" </dev/null >/dev/null 2>&1
  )
}
if detached wineserver -p60; then
  detached wine cmd.exe /c exit 0 || true
fi
flock -u 9
exec 9>&-

# The test variables (QUILL_HELPERS_DIR, …) stay Linux paths: a Windows
# program reads "/work/…" as a folder on the current drive, Z:, which Wine
# maps to the Linux root, and a test may hand them to a Linux program too.
#
# Now and then Wine fails to start a program: `wine` ends with status 1
# within a few milliseconds, before the program's first line has run, and
# says nothing (WINEDEBUG=-all). Seen in one of every 10 to 80 runs of the
# unit tier (about 300 starts each), it failed the tier at random. A test
# program leaves a mark as it starts (tests/support/started_mark_win32.cpp),
# which tells such a start from a program that ran and failed: only a start
# that never reached the program is made again, twice at most, and the
# script says so. The program is this script's child and dies with it, so a
# test's time-out, which ends the script, still ends the program.
started=$(mktemp -u "${TMPDIR:-/tmp}/wine-run-started.XXXXXX")
trap 'rm -f "$started"' EXIT
export QUILL_STARTED_MARK="Z:$started"
for attempt in 1 2 3; do
  status=0
  setpriv --pdeathsig KILL wine "$@" || status=$?
  if [ "$status" = 0 ] || [ -e "$started" ] || [ "$attempt" = 3 ]; then exit "$status"; fi
  echo "wine-run: Wine ended (status $status) before the program started; starting it again" >&2
done
