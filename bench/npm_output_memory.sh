#!/usr/bin/env bash
# Peak memory of an install run whose npm prints a lot.
#
# npm's output goes to the run log as it comes and only its tails stay in
# memory, so the peak resident size of `quillomar install --json` must not
# grow with the output: compare it at BENCH_MIB (50) MiB and at 1 MiB of npm
# output. A stand-in npm prints the output and fails (the run ends there);
# a stand-in node answers v22.14.0.
#
# Usage: bench/npm_output_memory.sh [quillomar [another quillomar to compare]]
#   (default: build/release, then build/linux). Needs GNU time (/usr/bin/time).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
exes=("$@")
[ ${#exes[@]} -gt 0 ] || exes=("$(bench_find_quillomar)/quillomar")
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is not installed" >&2; exit 1; }
mib=${BENCH_MIB:-50}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/home"
cat >"$work/bin/npm" <<'NPM'
#!/bin/sh
case "$1" in
  prefix) echo "$HOME/npm-global" ;;
  install)
    yes 'npm http fetch GET 200 http://127.0.0.1:4873/kestrune-cn/-/kestrune-cn-1.0.0.tgz 12ms (cache hit)' |
      head -c "$BENCH_BYTES"
    exit 1 ;;
esac
NPM
printf '#!/bin/sh\necho v22.14.0\n' >"$work/bin/node"
chmod +x "$work/bin/npm" "$work/bin/node"

# A port of its own for the run lock: other runs on the machine hold theirs.
port=$((30000 + $$ % 20000))

peak_kib() {  # exe bytes
  local exe=$1 bytes=$2 copy="$work/run/quillomar"
  rm -rf "$work/run" && mkdir -p "$work/run"
  cp "$exe" "$copy"   # its run log goes to logs/ beside it
  env -i PATH="$work/bin:/usr/bin:/bin" HOME="$work/home" XDG_STATE_HOME="$work/state" BENCH_BYTES="$bytes" \
    QUILLOMAR_REGISTRY_URL=http://127.0.0.1:9 QUILLOMAR_GATEWAY_PORT=$port \
    /usr/bin/time -f '%M' -o "$work/peak" "$copy" install --json >/dev/null 2>&1 || true
  tail -n1 "$work/peak"
}

for exe in "${exes[@]}"; do
  small=$(peak_kib "$exe" $((1 << 20)))
  large=$(peak_kib "$exe" $((mib << 20)))
  echo "$exe: peak RSS $((small / 1024)) MiB with 1 MiB of npm output, $((large / 1024)) MiB with $mib MiB"
  ratio=$(awk -v a="$large" -v b="$small" 'BEGIN{printf "%.2f", a / b}')
  # Not growing with the output: within a tenth of the small run's peak,
  # which allocator and page-cache noise stay under.
  bench_record "Peak RSS with npm printing $mib MiB" "$(awk -v k="$large" 'BEGIN{printf "%.1f MiB", k / 1024}')" \
    "same run, 1 MiB of output" "$(awk -v k="$small" 'BEGIN{printf "%.1f MiB", k / 1024}')" "$ratio" \
    "no growth (<= 1.10)" "$(holds "$ratio" '<=' 1.10)" "$(basename "$(dirname "$exe")") build"
done
