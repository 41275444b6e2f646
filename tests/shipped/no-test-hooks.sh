#!/usr/bin/env bash
# Fails when a program given on the command line carries a test hook: any of
# the texts below, which only test programs may contain (the window probe's
# report lines and switches, the links it places in the page).
#
#   no-test-hooks.sh PROGRAM...
set -uo pipefail

hooks=(
    "probe: "
    "QUILLOMAR_WINDOW_PROBE"
    "probe-link-host"
    "close-when-presented"
    "reload-on-usr2"
)

[ $# -gt 0 ] || { echo "usage: $0 PROGRAM..." >&2; exit 2; }
found=0
for program in "$@"; do
    [ -f "$program" ] || { echo "FAIL: no program at $program" >&2; found=1; continue; }
    for hook in "${hooks[@]}"; do
        if grep -qaF -- "$hook" "$program"; then
            echo "FAIL: $program contains the test hook text \"$hook\"" >&2
            found=1
        fi
    done
done
[ $found -eq 0 ] && echo "no test hooks in: $*"
exit $found
