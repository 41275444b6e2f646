#!/usr/bin/env bash
# CPU time the program spends per MiB of npm output.
#
# An install run whose stand-in npm prints BENCH_MIB (100) MiB of npm-like
# lines (fetch lines with an address, warnings, timings, a Chinese line with
# box-drawing characters) and fails, beside the same run with 1 MiB: the
# difference of the program's own task clock (perf stat --no-inherit: its
# threads, not npm's) over the difference in output is the cost per MiB of
# reading the pipe, decoding, redacting and writing the run log. Target:
# <= 1.5 ms per MiB. Medians over BENCH_RUNS (5) pairs in alternating order.
#
# Usage: bench/npm_output_cpu.sh [quillomar]   (default: build/release, then build/linux)
# Needs perf (linux-perf) and python3.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
exe=${1:-"$(bench_find_quillomar)/quillomar"}
command -v perf >/dev/null || { echo "perf is not installed" >&2; exit 1; }
mib=${BENCH_MIB:-100}
runs=${BENCH_RUNS:-5}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/home"
python3 - "$work" "$mib" <<'PY'
import sys
work, mib = sys.argv[1], int(sys.argv[2])
lines = [b"npm http fetch GET 200 http://127.0.0.1:4873/kestrune-cn/-/kestrune-cn-1.0.0.tgz 12ms (cache hit)\n",
         b"npm WARN deprecated inflight@1.0.6: This module is not supported, and leaks memory.\n",
         b"npm timing reifyNode:node_modules/kestrune-cn Completed in 5123ms\n",
         "  \u251c\u2500\u2500 \u4f9d\u8d56\u5305 kestrune-cn@1.0.0 \u5df2\u5b89\u88c5 \u2713\n".encode()]
block = b"".join(lines) * 4096
for name, size in (("small", 1 << 20), ("large", mib << 20)):
    with open(f"{work}/{name}.txt", "wb") as f:
        left = size
        while left > 0:
            f.write(block[:left])
            left -= min(left, len(block))
PY
cat >"$work/bin/npm" <<'NPM'
#!/bin/sh
case "$1" in
  prefix) echo "$HOME/npm-global" ;;
  install) cat "$BENCH_FILE"; exit 1 ;;
esac
NPM
printf '#!/bin/sh\necho v22.14.0\n' >"$work/bin/node"
chmod +x "$work/bin/npm" "$work/bin/node"
# A port of its own for the run lock: other runs on the machine hold theirs.
port=$((30000 + $$ % 20000))

own_ms() {  # file
  local copy="$work/run/quillomar"
  rm -rf "$work/run" && mkdir -p "$work/run"
  cp "$exe" "$copy"   # its run log goes to logs/ beside it
  env -i PATH="$work/bin:/usr/bin:/bin" HOME="$work/home" XDG_STATE_HOME="$work/state" BENCH_FILE="$1" \
    QUILLOMAR_REGISTRY_URL=http://127.0.0.1:9 QUILLOMAR_GATEWAY_PORT=$port \
    perf stat --no-inherit -e task-clock -x, -o "$work/perf" "$copy" install --json >/dev/null 2>&1 || true
  grep -q 'npm-stdout' "$work"/run/logs/install_*.log || { echo "the run did not reach npm" >&2; exit 1; }
  awk -F, '/task-clock/{print $1}' "$work/perf"
}

small=() large=()
for ((i = 0; i < runs; i++)); do
  if ((i % 2)); then
    large+=("$(own_ms "$work/large.txt")"); small+=("$(own_ms "$work/small.txt")")
  else
    small+=("$(own_ms "$work/small.txt")"); large+=("$(own_ms "$work/large.txt")")
  fi
done
read -r s l per < <(python3 - "$mib" "${small[*]}" "${large[*]}" <<'PY'
import statistics, sys
mib = int(sys.argv[1])
s = statistics.median(map(float, sys.argv[2].split()))
l = statistics.median(map(float, sys.argv[3].split()))
print(f"{s:.1f} {l:.1f} {(l - s) / (mib - 1):.2f}")
PY
)
echo "own CPU: $s ms with 1 MiB of npm output, $l ms with $mib MiB: $per ms per MiB (target <= 1.5)"
bench_record "npm output: own CPU per MiB" "$per ms" "-" "-" "-" "<= 1.5 ms" "$(holds "$per" '<=' 1.5)" \
  "medians of $runs runs at 1 and $mib MiB (task clock, npm excluded): $s / $l ms"
