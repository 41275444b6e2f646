#!/usr/bin/env bash
# Installs the Debian packages a job needs. Idempotent: packages already
# present are skipped, and apt is only asked when something is missing.
#
#   setup.sh                 everything: the build, every test tier, the Wine tier
#   setup.sh --demo          what scripts/demo.sh uses: the build tools and what
#                            the loopback sandbox runs (Node.js, npm, curl, xdg-open)
#   setup.sh --demo --window the same, and GTK/WebKit with a CJK font for the window
set -euo pipefail

demo=false
window=false
for arg in "$@"; do
  case "$arg" in
    --demo) demo=true ;;
    --window) window=true ;;
    *) echo "usage: setup.sh [--demo [--window]]" >&2; exit 2 ;;
  esac
done

# The release build and the sandbox.
packages=(
  build-essential cmake pkg-config git ca-certificates xz-utils
  nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev libssl-dev
  nodejs npm curl xdg-utils
)
# The window: GTK and WebKitGTK, a session bus, fonts for the Chinese page.
window_packages=(libgtk-3-dev libwebkit2gtk-4.1-dev dbus fonts-noto-cjk fonts-noto-color-emoji)
# The tests: sanitizers, GoogleTest, the Windows cross build and Wine, the
# page's browser, the display server, benchmarks and the image tools.
test_packages=(
  clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev
  g++-mingw-w64-x86-64-posix mingw-w64-tools zlib1g-dev libz-mingw-w64-dev
  wine wine64 wixl msitools
  python3 python3-pexpect hyperfine tmux
  libbenchmark-dev time openssl
  locales
  xvfb xauth
  chromium
  python3-pil python3-qrcode
)
if ! $demo; then
  packages+=("${window_packages[@]}" "${test_packages[@]}")
elif $window; then
  packages+=("${window_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The machine image may bring its own Node.js and npm outside dpkg; keep it.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  missing=("${missing[@]/nodejs/}"); missing=("${missing[@]/npm/}")
fi
missing=($(printf '%s\n' "${missing[@]}" | grep -v '^$' || true))

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "setup: all packages present"
$demo && exit 0

# The Wine tier also runs as a Chinese Windows (code page 936), which Wine
# takes from LANG=zh_CN.UTF-8 only when that locale exists.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null ||
    echo 'zh_CN.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi

# playwright-core for the page's browser tests, at the version the lock file
# pins. It drives Debian's chromium; it never downloads a browser.
page_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/page"
want=$(node -p "require('$page_tests/package.json').devDependencies['playwright-core']")
have=$(node -p "try { require('$page_tests/node_modules/playwright-core/package.json').version } catch { '' }")
if [ "$want" != "$have" ]; then
  echo "setup: installing playwright-core $want for the page tests"
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefix "$page_tests" --no-audit --no-fund --loglevel=error
fi
