#!/usr/bin/env bash
# CPU time of the program's own process (not of the npm, node, tar and
# wizard processes it starts) over one whole install run in the loopback
# sandbox, which downloads and checks the 30 MB Node.js archive.
#
# Usage: bench/install_cpu.sh [QUILLOMAR_BINARY] [RUNS]
#   (default binary: build/release/quillomar; RUNS: 3)
# Prints user and system seconds and the peak resident size per run, and
# their medians (targets: CPU < 150 ms, peak RSS < 10 MiB).
#
# The figures come from /proc/<pid>/stat (utime, stime: the process itself,
# children excluded) and /proc/<pid>/status (VmHWM, the peak resident size),
# sampled every 20 ms until the program exits; the last sample misses at most
# the final 20 ms, in which the run only writes its closing line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
bench_install_prologue "$@"
tick=$(getconf CLK_TCK)

# The program is started through this wrapper, which samples its own stat
# line: `exec` keeps the process id, so $$ is the program's.
cat > "$work/measured" <<SH
#!/bin/sh
out="$work/stat.\$\$"
( while [ -r /proc/\$\$/stat ]; do
    cat /proc/\$\$/stat > "\$out.tmp" 2>/dev/null && mv "\$out.tmp" "\$out"
    # A process that has exited but is not yet reaped shows no memory lines.
    cat /proc/\$\$/status > "\$out.st.tmp" 2>/dev/null && grep -q '^VmHWM:' "\$out.st.tmp" &&
      mv "\$out.st.tmp" "\$out.status"
    sleep 0.02
  done ) &
echo \$\$ > "$work/pid"
exec "$bin" "\$@"
SH
chmod +x "$work/measured"

users=() systems=() cpus=() peaks=()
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
  # The sample before the program's exec (the wrapper shell's own) would
  # show the shell's name: only the program's own counts.
  grep -q "^Name:[[:space:]]*$(basename "$bin" | cut -c1-15)\$" "$work/stat.$pid.status" ||
    { echo "run $i: no sample of the program itself" >&2; exit 1; }
  peak=$(awk '/^VmHWM:/{printf "%.1f", $2 / 1024}' "$work/stat.$pid.status")
  [ -n "$peak" ] || { echo "run $i: no peak resident size sampled" >&2; exit 1; }
  grep -q '"status":"downloading_node"' "$work/events.ndjson" || echo "note: run $i did not download Node.js" >&2
  echo "run $i: user ${u} s, system ${s} s, peak RSS ${peak} MiB"
  users+=("$u") systems+=("$s") peaks+=("$peak")
  cpus+=("$(awk -v a="$u" -v b="$s" 'BEGIN{printf "%.0f", (a + b) * 1000}')")
done
cpu=$(median "${cpus[@]}") rss=$(median "${peaks[@]}")
echo "median: user $(median "${users[@]}") s, system $(median "${systems[@]}") s, peak RSS $rss MiB (own process, $runs runs)"
bench_record "Whole fresh sandbox run: own CPU (user + sys)" "$cpu ms" "" "" "" "< 150 ms" "$(holds "$cpu" '<' 150)" \
  "median of $runs; children excluded"
bench_record "Whole fresh sandbox run: own peak RSS (VmHWM)" "$rss MiB" "" "" "" "< 10 MiB" "$(holds "$rss" '<' 10)" \
  "median of $runs"
