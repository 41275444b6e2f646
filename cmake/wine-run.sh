#!/usr/bin/env bash
# Runs a Windows test program under Wine with a private prefix in the build
# folder (QUILL_WINEPREFIX, default: ./wineprefix beside the current folder's
# build). The prefix is made once, reporting Windows 10, under a lock so that
# parallel test processes do not race to create it.
set -euo pipefail
prefix=${QUILL_WINEPREFIX:-${QUILL_BINARY_DIR:-$PWD}/wineprefix}
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
mkdir -p "$prefix"
exec 9>"$prefix.lock"
flock 9
if [ ! -f "$prefix/.quill-ready" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wine winecfg /v win10 >/dev/null 2>&1 || true
  wineserver -w || true
  touch "$prefix/.quill-ready"
fi
flock -u 9
exec wine "$@"
