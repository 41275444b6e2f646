#!/bin/sh
# What winebrowser starts for an address the Windows program opens: the
# sandbox's fake browser, on Linux. The Wine runs' NODE_OPTIONS name preloads
# for the Windows node.exe by Windows paths; Linux Node.js must not see them.
exec env -u NODE_OPTIONS node "$(dirname "$0")/../../../scripts/sandbox/fake-browser.js" "$@"
