#!/usr/bin/env bash
# Size of the stripped program. The target (< 2.5 MB) is the Windows exe:
# static, with the window shell, as users download it; the Linux release
# build (dynamic, GTK) is listed beside it for reference.
#
# Usage: bench/exe_size.sh [linux build folder] [windows build folder]
#   (defaults: build/release, build/windows)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
linux=${1:-$root/build/release}/quillomar
windows=${2:-$root/build/windows}/quillomar.exe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

stripped_mb() {  # strip-program file
  cp "$2" "$work/copy"
  "$1" -o "$work/stripped" "$work/copy"
  stat -c %s "$work/stripped" | awk '{printf "%.2f", $1 / 1e6}'
}
if [ -f "$windows" ] && command -v x86_64-w64-mingw32-strip >/dev/null; then
  mb=$(stripped_mb x86_64-w64-mingw32-strip "$windows")
  echo "windows exe, stripped: $mb MB"
  bench_record "Exe size, Windows (stripped, static, window shell)" "$mb MB" "" "" "" "< 2.5 MB" \
    "$(holds "$mb" '<' 2.5)" "$(date -u -r "$windows" '+built %Y-%m-%d %H:%M UTC')"
else
  echo "no Windows exe at $windows (cmake --preset windows && cmake --build --preset windows --target quillomar)" >&2
  bench_record "Exe size, Windows (stripped, static, window shell)" "not built" "" "" "" "< 2.5 MB" "-" ""
fi
if [ -f "$linux" ]; then
  mb=$(stripped_mb strip "$linux")
  echo "linux program, stripped: $mb MB"
  window=$(cat "$(dirname "$linux")/window-shell.txt" 2>/dev/null || echo unknown)
  bench_record "Exe size, Linux release (stripped, dynamic)" "$mb MB" "" "" "" "-" "-" "window shell: $window"
fi
# The GTK window lives in a second program beside it (see docs/architecture.md).
if [ -f "$(dirname "$linux")/quillomar-window" ]; then
  mb=$(stripped_mb strip "$(dirname "$linux")/quillomar-window")
  echo "linux window program, stripped: $mb MB"
  bench_record "Exe size, Linux window program (stripped, dynamic)" "$mb MB" "" "" "" "-" "-" "GTK shell"
fi
