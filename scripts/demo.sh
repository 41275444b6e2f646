#!/usr/bin/env bash
# Builds the program and shows what it can do on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
./build/release/quillomar --help
./build/release/quillomar --version
if ./build/release/quillomar --help | grep -q "status"; then
  ./build/release/quillomar status
fi
