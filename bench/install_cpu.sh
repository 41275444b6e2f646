#!/usr/bin/env bash
# CPU time of the program's own process (not of the npm, node, tar and
# wizard processes it starts) over one whole install run in the loopback
# sandbox, which downloads and checks the 30 MB Node.js archive.
#
# Usage: bench/install_cpu.sh [QUILLOMAR_BINARY] [RUNS]
#   (default binary: build/release/quillomar; RUNS: 3)
# Prints user and system seconds per run and their medians.
#
# The figures come from /proc/<pid>/stat (utime, stime: the process itself,
# children excluded), sampled every 20 ms until the program exits; the last
# sample misses at most the final 20 ms, in which the run only writes its
# closing line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${1:-$root/build/release/quillomar}")
runs=${2:-3}
[ -x "$bin" ] || { echo "no program at $bin (cmake --preset release && cmake --build --preset release)" >&2; exit 1; }
work=$(mktemp -d)
trap 'bash "$root/scripts/sandbox/run-install.sh" --stop "$work/run" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
tick=$(getconf CLK_TCK)

# The program is started through this wrapper, which samples its own stat
# line: `exec` keeps the process id, so $$ is the program's.
cat > "$work/measured" <<SH
#!/bin/sh
out="$work/stat.\$\$"
( while [ -r /proc/\$\$/stat ]; do cat /proc/\$\$/stat > "\$out.tmp" 2>/dev/null && mv "\$out.tmp" "\$out"; sleep 0.02; done ) &
echo \$\$ > "$work/pid"
exec "$bin" "\$@"
SH
chmod +x "$work/measured"

users=() systems=()
for ((i = 1; i <= runs; i++)); do
  rm -f "$work"/stat.* "$work/pid"
  bash "$root/scripts/sandbox/run-install.sh" "$work/measured" "$work/run" --json > "$work/events.ndjson" ||
    { tail -5 "$work/events.ndjson" >&2; echo "install run $i failed" >&2; exit 1; }
  bash "$root/scripts/sandbox/run-install.sh" --stop "$work/run" >/dev/null 2>&1 || true
  pid=$(cat "$work/pid")
  # Fields after the command name (which may hold spaces): utime is the
  # 12th, stime the 13th.
  read -r utime stime < <(sed 's/^.*) //' "$work/stat.$pid" | awk '{print $12, $13}')
  u=$(awk -v t="$utime" -v k="$tick" 'BEGIN{printf "%.2f", t/k}')
  s=$(awk -v t="$stime" -v k="$tick" 'BEGIN{printf "%.2f", t/k}')
  grep -q '"status":"downloading_node"' "$work/events.ndjson" || echo "note: run $i did not download Node.js" >&2
  echo "run $i: user ${u} s, system ${s} s"
  users+=("$u") systems+=("$s")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END{print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
echo "median: user $(median "${users[@]}") s, system $(median "${systems[@]}") s (own process, $runs runs)"
