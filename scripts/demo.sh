#!/usr/bin/env bash
# The assistant's main job on a safe embedded default: a whole install run
# inside the loopback sandbox (local registry mirror with a sample kestrune-cn
# package, Node.js 22.14.0 served from it, a fake browser that approves the
# sign-in). With a display the program's window opens (press its button,
# close it when done); without one the run happens in the terminal. Nothing
# outside build/ is installed or changed, and everything it starts is
# stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
# One short line per stage; the compiler's output goes to a log file, named
# (with its last lines) only when the build fails.
echo "=== 检查所需软件包"
bash scripts/setup.sh
log=$PWD/build/demo-build.log
mkdir -p build
echo "=== 编译 release 版本"
if ! { cmake --preset release && cmake --build --preset release; } >"$log" 2>&1; then
  tail -n 20 "$log" >&2
  echo "编译失败，完整的编译输出：$log" >&2
  exit 1
fi
work=$PWD/build/demo
trap 'bash scripts/sandbox/run-install.sh --stop "$work"' EXIT
status=0
mode=()
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "$(cat build/release/window-shell.txt 2>/dev/null)" = GTK ]; then
  echo "=== 打开窗口：点击按钮开始安装，完成后关闭窗口"
  mode=(--window)
fi
echo "=== 在本地沙盒中安装"
bash scripts/sandbox/run-install.sh build/release/quillomar "$work" "${mode[@]}" || status=$?
echo
echo "=== 浏览器打开过的地址（假浏览器记录）"
cat "$work/browser.log" 2>/dev/null | sed -E 's/(token=[0-9a-zA-Z]{8})[0-9a-zA-Z]*/\1.../g' || true
echo "=== 安装状态"
(. "$work/env.sh" && build/release/quillomar status) || true
exit $status
