#!/usr/bin/env bash
# Time of one status query against the npm call it is made of.
#
# `quillomar status` starts `npm prefix -g` once and tests two files, so its
# median should stay within 1 % of a bare `npm prefix -g` measured on the same
# machine in the same run (target: ratio <= 1.01).
#
# Usage: bench/status.sh [build folder]   (default: build/release, then build/linux)
# Needs hyperfine and npm on PATH. Prints both medians and their ratio, and
# leaves hyperfine's JSON files in the folder $BENCH_OUT (default: a temporary
# one). BENCH_ROUNDS (6) rounds of BENCH_RUNS (10) runs each.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
build=$(bench_find_quillomar "${1:-}")
exe="$build/quillomar"
[ -x "$exe" ] || { echo "quillomar not built in $build" >&2; exit 1; }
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

# The machine is shared, so its load drifts: hyperfine runs in several short
# rounds with the order of the two commands swapped each round, and the
# medians are taken over all rounds together.
out=${BENCH_OUT:-$work}
rounds=${BENCH_ROUNDS:-6}
runs=${BENCH_RUNS:-10}
for ((i = 0; i < rounds; i++)); do
  first=(-n 'npm prefix -g' 'npm prefix -g')
  second=(-n 'quillomar status' "$exe status")
  if ((i % 2)); then tmp=("${first[@]}"); first=("${second[@]}"); second=("${tmp[@]}"); fi
  hyperfine --shell=none --warmup 2 --runs "$runs" --export-json "$out/round$i.json" \
    "${first[@]}" "${second[@]}" >&2
done

read -r npm status ratio n < <(python3 - "$out" "$rounds" <<'PY'
import json, statistics, sys
folder, rounds = sys.argv[1], int(sys.argv[2])
times = {}
for i in range(rounds):
    for r in json.load(open(f"{folder}/round{i}.json"))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
npm = statistics.median(times["npm prefix -g"])
status = statistics.median(times["quillomar status"])
n = len(times["npm prefix -g"])
print(f"{npm * 1000:.1f} {status * 1000:.1f} {status / npm:.3f} {n}")
PY
)
echo "npm prefix -g     median $npm ms ($n runs)"
echo "quillomar status  median $status ms ($n runs)"
echo "ratio $ratio (target <= 1.01)"
bench_record "Status query (installed, configured)" "$status ms" "npm prefix -g" "$npm ms" "$ratio" "<= 1.01" \
  "$(holds "$ratio" '<=' 1.01)" "medians of $n runs each, order swapped per round"
