#!/usr/bin/env bash
# Fails when a shipped program carries code or a switch that exists only for
# the tests. Each argument is a linked program; each is searched for every
# text below (as bytes: string literals and symbol names alike), and the
# first program and text found are named.
#
#   bash tests/shipped/no-test-hooks.sh PROGRAM...
set -u

hooks=(
  # The browser tests' scripted back end: its routes, its switch, its class.
  "/script/continue"
  "/script/drop-events"
  "/window-ops"
  "--script"
  "ScriptedBackEnd"
  # The window probe: its report lines, its switches, the links it places in
  # the page.
  "probe: "
  "QUILLOMAR_WINDOW_PROBE"
  "probe-link-host"
  "close-when-presented"
  "reload-on-usr2"
  # The scripted WebView2 stand-in: its variables, its export, its marks.
  "QUILL_WV2_SCRIPT"
  "QUILL_WV2_RECORD"
  "QUILL_FAKE_WEBVIEW2"
  "quill_stand_in_callback_depth"
  "[in callback]"
  "inside a WebView2 callback"
)

if [ $# -eq 0 ]; then
  echo "usage: $0 PROGRAM..." >&2
  exit 2
fi
for program in "$@"; do
  if [ ! -f "$program" ]; then
    echo "no-test-hooks: no such program: $program" >&2
    exit 2
  fi
  for text in "${hooks[@]}"; do
    if grep -a -F -q -- "$text" "$program"; then
      echo "no-test-hooks: $program carries \"$text\""
      exit 1
    fi
  done
done
echo "no-test-hooks: none of ${#hooks[@]} texts in $# programs"
