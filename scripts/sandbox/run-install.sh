#!/usr/bin/env bash
# One whole install run inside the loopback sandbox, as a new user would see
# it, with nothing outside build/ touched: a fresh home folder, npm's global
# prefix inside it, the sample kestrune-cn package on a local registry
# mirror, Node.js 22.14.0 from that mirror, a fake browser that approves the
# provider sign-in and opens the dashboard, and a free gateway port.
#
# Usage: run-install.sh QUILLOMAR_BINARY WORK_DIR [quillomar install options…]
#        run-install.sh QUILLOMAR_BINARY WORK_DIR --window
# The second form opens the program's window in the same sandbox instead of
# the terminal run; the install starts with the window's button.
# Leaves the sandbox servers running; `run-install.sh --stop WORK_DIR` stops
# them and every gateway the run started. `run-install.sh --prepare WORK_DIR`
# sets the sandbox up and writes WORK_DIR/env.sh without running anything, for
# a run started another way (the page through `quillomar serve`).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = --stop ]; then
  work=${2:?}
  if [ -f "$work/env.sh" ]; then
    # shellcheck disable=SC1091
    . "$work/env.sh"
    if [ -x "$npm_config_prefix/bin/kestrune-cn" ]; then
      "$npm_config_prefix/bin/kestrune-cn" gateway stop >/dev/null 2>&1 || true
    fi
  fi
  bash "$here/sandbox.sh" stop "$work/sandbox"
  exit 0
fi

if [ "${1:-}" = --prepare ]; then
  bin=
  work=${2:?usage: run-install.sh --prepare WORK_DIR}
  shift 2
else
  bin=$(realpath "${1:?usage: run-install.sh QUILLOMAR_BINARY WORK_DIR [options]}")
  work=${2:?usage: run-install.sh QUILLOMAR_BINARY WORK_DIR [options]}
  shift 2
fi
rm -rf "$work"
mkdir -p "$work/home" "$work/logs"
work=$(cd "$work" && pwd)

bash "$here/sandbox.sh" start "$work/sandbox"
port=$(node "$here/free-port.js")
printf 'PATH="/usr/local/bin:/usr/bin:/bin"\n' > "$work/environment"
{
  cat "$work/sandbox/env.sh"
  echo "export HOME=$work/home"
  echo "export XDG_STATE_HOME=$work/home/.local/state"
  echo "export npm_config_prefix=$work/home/npm-global"
  echo "export npm_config_cache=$work/home/.npm"
  echo "export npm_config_update_notifier=false"
  echo "export BROWSER=$here/fake-browser.js"
  echo "export QUILL_FAKE_BROWSER_LOG=$work/browser.log"
  echo "export QUILLOMAR_GATEWAY_PORT=$port"
  echo "export QUILLOMAR_MACHINE_ENV_FILE=$work/environment"
  echo "export KESTRUNE_LOG_DIR=$work/home/vashpike"
} > "$work/env.sh"
# shellcheck disable=SC1091
. "$work/env.sh"
mkdir -p "$npm_config_prefix"
# With a display, xdg-open asks the desktop's default browser before
# $BROWSER: make the fake browser that default for the sandbox user.
mkdir -p "$HOME/.config" "$HOME/.local/share/applications"
cat > "$HOME/.local/share/applications/sandbox-browser.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Sandbox browser
Exec=$here/fake-browser.js %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
EOF
printf '[Default Applications]\nx-scheme-handler/http=sandbox-browser.desktop\nx-scheme-handler/https=sandbox-browser.desktop\n' \
  > "$HOME/.config/mimeapps.list"
[ -n "$bin" ] || exit 0
cd "$work"
if [ "${1:-}" = --window ]; then
  "$bin"
else
  "$bin" install "$@"
fi
