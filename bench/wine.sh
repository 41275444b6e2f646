#!/usr/bin/env bash
# The Windows exe's own CPU time and peak working set under Wine, for
# `quillomar-cli.exe status` and for a direct run (Node.js and the package
# in place and set up: `install --json` only starts the gateway), beside a
# hello-world exe with the same imports (bench/hello_imports.c): the loader
# maps the same DLLs for both, so the difference is the exe's own share and
# not Wine's.
#
# Usage: bench/wine.sh [windows build folder] [runs]   (default: build/windows, 10)
# Needs the cross build's quillomar-cli.exe and helpers/powershell_stand_in.exe,
# x86_64-w64-mingw32-gcc and Wine. The machine is set up as the Wine whole-run
# test's direct scenario sets it up (tests/wine-e2e/wine_e2e.sh: a prefix of
# its own made by cmake/wine-run.sh --prepare, the loopback registry and
# mirror, Windows Node.js 22, the sample package installed and configured by
# its own code); the prefixes live under build/windows/bench-wine/.
#
# How the figures are taken: under Wine the first Windows process of a
# `wine` command is the Unix process that command started (the launcher
# execs the preloader, which loads the exe), and Wine starts the exe's own
# children (cmd, node) through a double fork, so they are not its Unix
# children. The rusage of that one process (wait4: user + system time,
# ru_maxrss = its peak resident set) is therefore the exe's own CPU and peak
# working set, Wine's start-up included; the hello-world's is that start-up.
# Wine 8 itself cannot say: for a child that has ended, GetProcessTimes
# reports no user or kernel time and K32GetProcessMemoryInfo a
# PeakWorkingSetSize of 0 (its server reads /proc/<pid>/status only while
# the Unix process lives).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"

# rusage PREFIX_OF_OUTPUT COMMAND...: runs the command, prints
# "EXIT CPU_MS PEAK_KIB" of it and its waited-for descendants (see above).
rusage() {
  python3 - "$@" <<'PY'
import os, sys
out = sys.argv[1]
pid = os.fork()
if pid == 0:
    fd = os.open(out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.dup2(fd, 1)
    os.execvp(sys.argv[2], sys.argv[2:])
_, status, ru = os.wait4(pid, 0)
print(os.waitstatus_to_exitcode(status), f"{(ru.ru_utime + ru.ru_stime) * 1000:.1f}", ru.ru_maxrss)
PY
}

if [ "${1:-}" = --measure ]; then
  # Called by wine_e2e.sh inside the set-up machine (its variables exported):
  # --measure SCENARIO_DIR CLI HELLO RUNS OUT_TSV
  dir=$2 cli=$3 hello=$4 runs=$5 out=$6
  cp "$cli" "$dir/app/quillomar-cli.exe"
  cp "$hello" "$dir/app/hello_imports.exe"
  cd "$dir/app"
  : >"$out"
  for ((i = 0; i < runs; i++)); do
    # The gateway the last run started, and every other program of the
    # prefix, end; a server that waits serves the round, as for a user.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    wineserver -p30
    wine cmd /c exit >/dev/null 2>&1 || true
    order=(hello status direct)
    ((i % 2)) && order=(direct status hello)
    for what in "${order[@]}"; do
      case $what in
        hello) read -r rc cpu peak < <(rusage "$dir/hello.out" wine hello_imports.exe 2>/dev/null)
          [ "$rc" = 0 ] && grep -q hello "$dir/hello.out" || { echo "hello_imports.exe: exit $rc" >&2; exit 1; } ;;
        status) read -r rc cpu peak < <(rusage "$dir/status.out" env -u NODE_OPTIONS wine quillomar-cli.exe status 2>/dev/null)
          [ "$rc" = 0 ] && [ "$(tr -d '\r' <"$dir/status.out")" = installed_configured ] ||
            { echo "status: exit $rc, said $(cat "$dir/status.out")" >&2; exit 1; } ;;
        direct) read -r rc cpu peak < <(rusage "$dir/events.ndjson" timeout 600 wine quillomar-cli.exe install --json 2>"$dir/install.err")
          [ "$rc" = 0 ] && grep -q '"status":"done"' "$dir/events.ndjson" ||
            { echo "direct run: exit $rc; $(grep -v '"log"' "$dir/events.ndjson" | tail -3)" >&2; exit 1; } ;;
      esac
      printf '%s\t%s\t%s\n' "$what" "$cpu" "$peak" >>"$out"
      echo "round $((i + 1)): $what ${cpu} ms, peak $((peak / 1024)) MiB" >&2
    done
  done
  wineserver -k 2>/dev/null || true
  exit 0
fi

build=$(realpath -m "${1:-$root/build/windows}")
runs=${2:-${BENCH_RUNS:-10}}
cli=$build/quillomar-cli.exe
for f in "$cli" "$build/helpers/powershell_stand_in.exe"; do
  [ -f "$f" ] || { echo "no $f (cmake --preset windows && cmake --build --preset windows --target quillomar-cli powershell_stand_in)" >&2; exit 1; }
done
command -v x86_64-w64-mingw32-gcc >/dev/null || { echo "x86_64-w64-mingw32-gcc is not installed" >&2; exit 1; }
command -v wine >/dev/null || { echo "wine is not installed" >&2; exit 1; }

work=$build/bench-wine
mkdir -p "$work"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch" "$work/direct"' EXIT

# The hello-world, and a check that it still imports what the exe imports:
# a DLL the exe gained would otherwise count as the exe's own.
hello=$work/hello_imports.exe
x86_64-w64-mingw32-gcc -Os -s -o "$hello" "$root/bench/hello_imports.c" \
  -ladvapi32 -lbcrypt -liphlpapi -lole32 -lshell32 -luser32 -luserenv -lwinhttp -lws2_32
dlls() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/.*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort; }
if ! diff <(dlls "$cli") <(dlls "$hello") >"$scratch/dlls.diff"; then
  echo "bench/hello_imports.c no longer imports what quillomar-cli.exe imports (< exe, > hello):" >&2
  cat "$scratch/dlls.diff" >&2
  exit 1
fi

# Windows Node.js, the MSI and the prefix: the whole-run test's, made once.
if [ -d "$build/wine-e2e/nodewin" ] && [ ! -e "$work/nodewin" ]; then
  ln -s ../wine-e2e/nodewin "$work/nodewin"
fi
bash "$root/tests/wine-e2e/wine_e2e.sh" prepare "$cli" "$work" >&2
QUILL_E2E_MEASURE="$root/bench/wine.sh --measure" QUILL_E2E_MEASURE_ARGS="$cli $hello $runs $scratch/runs.tsv" \
  bash "$root/tests/wine-e2e/wine_e2e.sh" direct "$cli" "$work" >&2

read -r hello_cpu hello_peak status_cpu status_peak direct_cpu direct_peak n < <(python3 - "$scratch/runs.tsv" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    what, cpu, peak = line.split()
    rows.setdefault(what, []).append((float(cpu), int(peak)))
med = lambda what, i: statistics.median(r[i] for r in rows[what])
print(f"{med('hello', 0):.0f} {med('hello', 1) / 1024:.1f} {med('status', 0):.0f} {med('status', 1) / 1024:.1f}",
      f"{med('direct', 0):.0f} {med('direct', 1) / 1024:.1f} {len(rows['hello'])}")
PY
)
minus() { awk -v a="$1" -v b="$2" -v p="$3" 'BEGIN{printf "%." p "f", a - b}'; }
echo "hello-world (same imports)  CPU $hello_cpu ms, peak $hello_peak MiB"
echo "quillomar-cli.exe status    CPU $status_cpu ms (+$(minus "$status_cpu" "$hello_cpu" 0)), peak $status_peak MiB (+$(minus "$status_peak" "$hello_peak" 1))"
echo "direct run (install --json) CPU $direct_cpu ms (+$(minus "$direct_cpu" "$hello_cpu" 0)), peak $direct_peak MiB (+$(minus "$direct_peak" "$hello_peak" 1))"
how="medians of $n runs, Wine $(wine --version 2>/dev/null | sed 's/^wine-//'); wait4 rusage of the exe's process, its children excluded"
bench_record "Under Wine: status, own CPU beyond Wine's start-up" "$(minus "$status_cpu" "$hello_cpu" 0) ms ($status_cpu ms in all)" \
  "hello-world, same imports" "$hello_cpu ms" "" "" "-" "$how"
bench_record "Under Wine: status, own peak working set beyond Wine's" "$(minus "$status_peak" "$hello_peak" 1) MiB ($status_peak MiB in all)" \
  "hello-world, same imports" "$hello_peak MiB" "" "" "-" "$how"
bench_record "Under Wine: direct run, own CPU beyond Wine's start-up" "$(minus "$direct_cpu" "$hello_cpu" 0) ms ($direct_cpu ms in all)" \
  "hello-world, same imports" "$hello_cpu ms" "" "" "-" "$how"
bench_record "Under Wine: direct run, own peak working set beyond Wine's" "$(minus "$direct_peak" "$hello_peak" 1) MiB ($direct_peak MiB in all)" \
  "hello-world, same imports" "$hello_peak MiB" "" "" "-" "$how"
