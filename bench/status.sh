#!/usr/bin/env bash
# Time of one status query against the npm call it is made of.
#
# `quillomar status` starts `npm prefix -g` once and tests two files, so its
# median should stay within 5 % of a bare `npm prefix -g` measured on the same
# machine in the same run (target: ratio <= 1.05).
#
# Usage: bench/status.sh [build folder]   (default: build/release, then build/linux)
# Needs hyperfine and npm on PATH. Prints both medians and their ratio, and
# leaves the hyperfine JSON in $BENCH_OUT (default: a temporary file).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-}
if [ -z "$build" ]; then
  for b in "$root/build/release" "$root/build/linux"; do
    [ -x "$b/quillomar" ] && build=$b && break
  done
fi
exe="$build/quillomar"
[ -x "$exe" ] || { echo "quillomar not built (looked in ${build:-build/release, build/linux})" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
command -v npm >/dev/null || { echo "npm is not on PATH" >&2; exit 1; }

# A private profile and npm prefix holding an installed, configured package,
# so the query walks its longest road (both files found).
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/prefix/bin" "$work/home/.kestrune"
printf '#!/bin/sh\n' >"$work/prefix/bin/kestrune-cn"
chmod +x "$work/prefix/bin/kestrune-cn"
echo '{}' >"$work/home/.kestrune/kestrune.json"
export HOME="$work/home" NPM_CONFIG_PREFIX="$work/prefix" NPM_CONFIG_UPDATE_NOTIFIER=false

state=$("$exe" status)
[ "$state" = installed_configured ] || { echo "unexpected state: $state" >&2; exit 1; }

out=${BENCH_OUT:-$work/status.json}
hyperfine --shell=none --warmup 5 --runs "${BENCH_RUNS:-40}" --export-json "$out" \
  -n 'npm prefix -g' 'npm prefix -g' \
  -n 'quillomar status' "$exe status" >&2

python3 - "$out" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
npm = runs["npm prefix -g"]["median"]
status = runs["quillomar status"]["median"]
print(f"npm prefix -g     median {npm * 1000:.1f} ms")
print(f"quillomar status  median {status * 1000:.1f} ms")
print(f"ratio {status / npm:.3f} (target <= 1.05)")
PY
