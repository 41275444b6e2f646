#!/usr/bin/env bash
# The fuzz targets run longer than the 30 s of the test command: FUZZ_SECONDS
# (default 600) each. Usage: bench/fuzz.sh [TARGET...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec bash "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-600}" "$@"
