#!/usr/bin/env bash
# The wizard screen reading per console read (escape sequences stripped,
# screen buffer, active question, option locators) over each recorded run in
# tests/fixtures/runs, with Google Benchmark: console output MB/s and the time
# per read, medians of BENCH_REPS (5) repetitions. Beside it, the stripping
# alone, to show its share.
#
# Usage: bench/screen.sh [build folder]   (default: build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
build=${1:-$root/build/release}
prog="$build/bench_screen"
[ -x "$prog" ] || { echo "no $prog (cmake --preset release && cmake --build --preset release --target bench_screen)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$prog" --benchmark_repetitions="${BENCH_REPS:-5}" --benchmark_report_aggregates_only=true \
  --benchmark_min_time="${BENCH_MIN_TIME:-0.5}" --benchmark_out="$work/screen.json" --benchmark_out_format=json >&2

python3 - "$work/screen.json" <<'PY' | while IFS=$'\t' read -r run read_mb read_us strip_mb ratio reads; do
import json, sys
medians = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        medians[b["run_name"]] = b
for name in sorted(n for n in medians if n.startswith("read/")):
    run = name.split("/", 1)[1]
    r, s = medians[name], medians.get("strip/" + run)
    per_read_us = 1e6 / r["items_per_second"]
    strip = s["bytes_per_second"] / 1e6 if s else float("nan")
    print(f"{run}\t{r['bytes_per_second'] / 1e6:.0f}\t{per_read_us:.2f}\t{strip:.0f}\t"
          f"{r['bytes_per_second'] / 1e6 / strip:.2f}\t{r['items_per_second']:.0f}")
PY
  echo "screen reading ($run): $read_mb MB/s, $read_us µs per read; stripping alone $strip_mb MB/s"
  bench_record "Screen reading per read, run \"$run\"" "$read_mb MB/s ($read_us µs/read)" "stripping alone" \
    "$strip_mb MB/s" "$ratio" "-" "-" "Google Benchmark, median of ${BENCH_REPS:-5}"
done
