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
# One short line per stage; the set-up's and the compiler's output go to a
# log file, named (with its last lines) only when a step fails.
log=$PWD/build/demo-build.log
mkdir -p build
: >"$log"
failed() {
  tail -n 20 "$log" >&2
  echo "$1，完整的输出：$log" >&2
  exit 1
}
# Only what the demo uses: the build tools and the sandbox's programs, and
# GTK/WebKit when there is a display for the window; the test toolchain
# (Wine, mingw-w64, clang, Chromium, …) is the test command's.
window=()
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then window=(--window); fi
echo "=== 检查所需软件包"
bash scripts/setup.sh --demo "${window[@]}" >>"$log" 2>&1 || failed "安装软件包失败"
echo "=== 编译 release 版本"
# The benchmark programs of the release preset are not part of the demo.
{ cmake --preset release -DQUILLOMAR_BENCH=OFF && cmake --build --preset release; } >>"$log" 2>&1 ||
  failed "编译失败"
work=$PWD/build/demo
bin=$PWD/build/release/quillomar
trap 'bash scripts/sandbox/run-install.sh --stop "$work" >>"$log" 2>&1' EXIT
echo "=== 准备本地沙盒"
bash scripts/sandbox/run-install.sh --prepare "$work" >>"$log" 2>&1 || failed "准备沙盒失败"
status=0
# The program itself runs in front of the user: its window, or in the
# terminal its progress line and, should it fail, its error.
if [ ${#window[@]} -gt 0 ] && [ "$(cat build/release/window-shell.txt 2>/dev/null)" = GTK ]; then
  echo "=== 打开窗口：点击按钮开始安装，完成后关闭窗口"
  (cd "$work" && . ./env.sh && "$bin") || status=$?
else
  echo "=== 在本地沙盒中安装"
  (cd "$work" && . ./env.sh && "$bin" install) || status=$?
fi
echo
echo "=== 浏览器打开过的地址（假浏览器记录）"
cat "$work/browser.log" 2>/dev/null | sed -E 's/(token=[0-9a-zA-Z]{8})[0-9a-zA-Z]*/\1.../g' || true
echo "=== 安装状态"
(. "$work/env.sh" && build/release/quillomar status) || true
exit $status
