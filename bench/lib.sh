# Shared by the bench scripts (sourced).
#
# bench_record FIGURE OURS PEER_NAME PEER RATIO TARGET MET [NOTE]
#   appends one row of the runner's table to $BENCH_RESULTS (a tab-separated
#   file) when the script runs under bench/run; does nothing otherwise. MET
#   is yes, no or "-" (no target). Empty fields are shown as "-". With
#   BENCH_LABEL set (which build was measured), it follows the figure's name.
bench_record() {
  [ -n "${BENCH_RESULTS:-}" ] || return 0
  local IFS=$'\t' row=("$@")
  [ -z "${BENCH_LABEL:-}" ] || row[0]="${row[0]}, $BENCH_LABEL"
  printf '%s\n' "${row[*]}" >> "$BENCH_RESULTS"
}

# bench_install_prologue [QUILLOMAR_BINARY] [RUNS]
#   the start shared by the scripts that time whole install runs in the
#   loopback sandbox: sets bin (default build/release/quillomar, made
#   absolute) and runs (default 3), stops when the program is missing, and
#   makes the scratch folder $work, whose sandbox run ($work/run) is stopped
#   and which is removed when the script exits. Needs $root.
bench_install_prologue() {
  bin=$(realpath -m "${1:-$root/build/release/quillomar}")
  runs=${2:-3}
  [ -x "$bin" ] || { echo "no program at $bin (cmake --preset release && cmake --build --preset release)" >&2; exit 1; }
  work=$(mktemp -d)
  trap 'bash "$root/scripts/sandbox/run-install.sh" --stop "$work/run" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
}

# bench_find_quillomar [BUILD_FOLDER]
#   prints the build folder to measure: the one given, else the first of
#   build/release and build/linux that holds a built quillomar; stops when
#   there is none. Needs $root.
bench_find_quillomar() {
  local b
  if [ -n "${1:-}" ]; then echo "$1"; return; fi
  for b in "$root/build/release" "$root/build/linux"; do
    [ -x "$b/quillomar" ] && { echo "$b"; return; }
  done
  echo "quillomar not built (looked in build/release, build/linux)" >&2
  exit 1
}

# median NUMBER... : the median of the numbers (mean of the middle two for an
# even count).
median() {
  printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END{print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'
}

# yes when A OP B holds (awk comparison of two numbers), no otherwise.
holds() {
  awk -v a="$1" -v b="$3" "BEGIN{exit !(a $2 b)}" && echo yes || echo no
}

# hyper_pair OUT_DIR NAME_A CMD_A NAME_B CMD_B
#   times both commands with hyperfine in $BENCH_ROUNDS rounds (default 3) of
#   $BENCH_RUNS runs (default 5), the order swapped every round because the
#   shared machine's load drifts; prints "MEDIAN_A MEDIAN_B RUNS" (seconds,
#   over all rounds together). Commands are split on spaces (no shell).
hyper_pair() {
  local out=$1 na=$2 ca=$3 nb=$4 cb=$5 i rounds=${BENCH_ROUNDS:-3} runs=${BENCH_RUNS:-5}
  for ((i = 0; i < rounds; i++)); do
    local first=(-n "$na" "$ca") second=(-n "$nb" "$cb") tmp
    if ((i % 2)); then tmp=("${first[@]}"); first=("${second[@]}"); second=("${tmp[@]}"); fi
    hyperfine --shell=none --warmup 1 --runs "$runs" --export-json "$out/pair$i.json" \
      "${first[@]}" "${second[@]}" >&2
  done
  python3 - "$out" "$rounds" "$na" "$nb" <<'PY'
import json, statistics, sys
folder, rounds, a, b = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
times = {}
for i in range(rounds):
    for r in json.load(open(f"{folder}/pair{i}.json"))["results"]:
        if any(code != 0 for code in r.get("exit_codes", [])):
            sys.exit(f"{r['command']} failed in round {i}")
        times.setdefault(r["command"], []).extend(r["times"])
print(f"{statistics.median(times[a]):.6f} {statistics.median(times[b]):.6f} {len(times[a])}")
PY
}
