#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz") and runs each for SECONDS
# (default 30) on a scratch copy of its checked-in seed corpus, so the seeds
# stay as they are. A target that finds a failure stops the script; the
# input that failed is left in build/fuzz/findings/<target>/.
#
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]   (targets: the names of
# tests/fuzz/*_fuzz.cpp without the suffix; default all)
#   QUILL_FUZZ_SEED  libFuzzer's seed; 1 by default, so that the test command
#                    tries the same inputs on every run and a failure it
#                    reports comes back when run again; 0 for a fresh random
#                    seed each run (a search of its own, outside the tests)
#   QUILL_FUZZ_JOBS  how many targets run side by side (default 2)
#
# Targets for the screen reading, the locators and the drive loop fed
# arbitrary chunks belong here too: add tests/fuzz/<name>_fuzz.cpp and a
# seed folder tests/fuzz/corpus/<name>/, and this script picks them up.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true

cmake --preset fuzz >/dev/null
# Only the targets (and the floors they link), not the program.
cmake --build --preset fuzz --target fuzz_targets >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in tests/fuzz/*_fuzz.cpp; do
    n=$(basename "$f" _fuzz.cpp)
    targets+=("$n")
  done
fi

# One target's run; prints its figures, or on a failure the end of
# libFuzzer's output and where the input is, and fails.
fuzz_one() {
  local t=$1 seeds=tests/fuzz/corpus/$1 work findings=build/fuzz/findings/$1
  work=$(mktemp -d)
  mkdir -p "$findings"
  # The scratch folder comes first: libFuzzer adds what it finds there.
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "build/fuzz/fuzz_$t" -max_total_time="$seconds" -seed="${QUILL_FUZZ_SEED:-1}" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/" -print_final_stats=1 "$work" "$seeds" 2>"$work.log"; then
    tail -40 "$work.log"
    rm -rf "$work" "$work.log"
    echo "fuzz: $t failed; the input is in $findings/"
    return 1
  fi
  grep -E "^stat::number_of_executed_units|^stat::new_units_added" "$work.log" | tr '\n' ' '
  echo
  rm -rf "$work" "$work.log"
}

for t in "${targets[@]}"; do
  [ -d "tests/fuzz/corpus/$t" ] || { echo "fuzz: no seed corpus tests/fuzz/corpus/$t" >&2; exit 1; }
done
# Each libFuzzer process uses one core and runs for a fixed wall-clock time,
# so QUILL_FUZZ_JOBS targets (default 2) run side by side; their outputs are
# shown in order once each batch has ended.
jobs=${QUILL_FUZZ_JOBS:-2}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0
for ((i = 0; i < ${#targets[@]}; i += jobs)); do
  batch=("${targets[@]:i:jobs}")
  pids=()
  for t in "${batch[@]}"; do
    fuzz_one "$t" >"$out/$t" 2>&1 &
    pids+=($!)
  done
  for j in "${!batch[@]}"; do
    status=0
    wait "${pids[$j]}" || status=$?
    echo "=== fuzz ${batch[$j]} (${seconds}s)"
    if [ $status -ne 0 ]; then
      cat "$out/${batch[$j]}" >&2
      failed=1
    else
      cat "$out/${batch[$j]}"
    fi
  done
  [ $failed -eq 0 ] || exit 1
done
