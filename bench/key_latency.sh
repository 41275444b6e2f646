#!/usr/bin/env bash
# Key reaction latency beyond the wizard's own pause: how long after the
# sample wizard has fully written a question its answer arrives, less the
# 600 / 800 ms the installer waits on purpose before each key sequence.
#
# Usage: bench/key_latency.sh [QUILLOMAR_BINARY] [RUNS]
#   (default binary: build/release/quillomar; RUNS: 3)
#
# Each run is one whole `quillomar install` in a fresh loopback sandbox with
# KESTRUNE_KEY_TIMING set, so the installed sample wizard writes, per
# question, the monotonic time its frame was fully written and the time the
# first byte of the answer reached it. The pause of each answer comes from
# the run log's "[drive] … | 按键: … | 延迟: …ms" line, matched in order (the
# keys must agree with what the wizard received). In the same sandbox, with
# the same node, entry, environment and working folder, bench/pexpect_drive.py
# (Debian's python3-pexpect) then answers the same questions with the same
# keys and pauses, and so does bench/key_driver.c, a bare C driver that only
# waits for each question's text in the raw output and writes the keys: the
# floor that the wizard and the pseudo terminal leave. Prints p50 and p99 of
# all three over all runs' answers (target: p99 < 5 ms and not above
# pexpect's).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
python3 -c 'import pexpect' 2>/dev/null || { echo "python3-pexpect is not installed (scripts/setup.sh)" >&2; exit 1; }
bench_install_prologue "$@"
cc -O2 -o "$work/key_driver" "$root/bench/key_driver.c" -lutil || { echo "bench/key_driver.c did not build" >&2; exit 1; }

for ((i = 1; i <= runs; i++)); do
  run=$work/run
  KESTRUNE_KEY_TIMING=$work/ours.$i.tsv bash "$root/scripts/sandbox/run-install.sh" "$bin" "$run" --json \
    > "$work/events.$i.ndjson" || { tail -5 "$work/events.$i.ndjson" >&2; echo "install run $i failed" >&2; exit 1; }
  # The drive's log lines as the run wrote them (the events carry them).
  python3 - "$work/events.$i.ndjson" > "$work/log.$i.txt" <<'PY'
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    try:
        event = json.loads(line)
    except ValueError:
        continue
    if isinstance(event, dict) and isinstance(event.get("log"), str):
        print(event["log"])
PY
  node=$(sed -n 's/^.*\[pty\] node\.exe 路径: //p' "$work/log.$i.txt" | head -1)
  entry=$(sed -n 's/^.*\[pty\] Node\.js 入口: \(.*\)  (已找到)$/\1/p' "$work/log.$i.txt" | head -1)
  [ -n "$node" ] && [ -n "$entry" ] || { echo "run $i: the run log names no node or entry" >&2; exit 1; }
  (
    # shellcheck disable=SC1091
    . "$run/env.sh"
    cd "$HOME"
    KESTRUNE_KEY_TIMING=$work/peer.$i.tsv python3 "$root/bench/pexpect_drive.py" "$work/peer.$i.delays" \
      "$node" "$entry" onboard
  ) || { echo "pexpect run $i failed" >&2; exit 1; }
  (
    # shellcheck disable=SC1091
    . "$run/env.sh"
    cd "$HOME"
    KESTRUNE_KEY_TIMING=$work/floor.$i.tsv "$work/key_driver" "$work/floor.$i.delays" "$node" "$entry" onboard
  ) || { echo "C driver run $i failed" >&2; exit 1; }
  bash "$root/scripts/sandbox/run-install.sh" --stop "$run" >/dev/null 2>&1 || true
done

read -r ours50 ours99 peer50 peer99 floor50 floor99 n < <(python3 - "$work" "$runs" <<'PY'
import json, math, re, sys

folder, runs = sys.argv[1], int(sys.argv[2])


def shown(keys):
    # As the drive's log lines show keys.
    return keys.replace("\r", "⏎").replace("\x1b[A", "↑").replace("\x1b[B", "↓")


def timings(path):
    out = []
    for line in open(path, encoding="utf-8"):
        question, written, at, keys = line.rstrip("\n").split("\t")
        out.append((question, int(written), int(at), json.loads(keys)))
    return out


def our_answers(path):
    # "[drive] A → B | 按键: "…" | 延迟: 600ms"; rules that send no keys are
    # not answers.
    pat = re.compile(r'\[drive\] \S+ → \S+ \| 按键: "(.*)" \| 延迟: (\d+)ms$')
    out = []
    for line in open(path, encoding="utf-8"):
        m = pat.search(line.rstrip("\n"))
        if m and m.group(1):
            out.append((m.group(1), int(m.group(2))))
    return out


def peer_answers(path):
    out = []
    for line in open(path, encoding="utf-8"):
        _, delay, keys = line.rstrip("\n").split("\t")
        out.append((shown(json.loads(keys)), int(delay)))
    return out


def latencies(name, times, answers):
    if len(times) != len(answers):
        sys.exit(f"{name}: {len(times)} timed questions but {len(answers)} answers")
    out = []
    for (question, written, at, got), (sent, delay) in zip(times, answers):
        # The wizard's first read may hold only the start of the keys.
        if not sent.startswith(shown(got)):
            sys.exit(f"{name}: {question!r} received {shown(got)!r}, but {sent!r} was sent for it")
        ms = (at - written) / 1e6 - delay
        print(f"{name}\t{question}\t{delay} ms pause\t{ms:+.3f} ms", file=sys.stderr)
        out.append(ms)
    return out


def pct(values, p):
    # Nearest rank.
    s = sorted(values)
    return s[max(0, math.ceil(p / 100 * len(s)) - 1)]


ours, peer, floor = [], [], []
for i in range(1, runs + 1):
    ours += latencies("ours", timings(f"{folder}/ours.{i}.tsv"), our_answers(f"{folder}/log.{i}.txt"))
    peer += latencies("pexpect", timings(f"{folder}/peer.{i}.tsv"), peer_answers(f"{folder}/peer.{i}.delays"))
    floor += latencies("C driver", timings(f"{folder}/floor.{i}.tsv"), peer_answers(f"{folder}/floor.{i}.delays"))
print(f"{pct(ours, 50):.2f} {pct(ours, 99):.2f} {pct(peer, 50):.2f} {pct(peer, 99):.2f} "
      f"{pct(floor, 50):.2f} {pct(floor, 99):.2f} {len(ours)}")
PY
)
echo "ours     p50 $ours50 ms, p99 $ours99 ms ($n answers, $runs runs)"
echo "pexpect  p50 $peer50 ms, p99 $peer99 ms"
echo "C driver p50 $floor50 ms, p99 $floor99 ms"
ratio=$(awk -v a="$ours99" -v b="$peer99" 'BEGIN{printf "%.2f", (b > 0 ? a / b : 0)}')
met=no
[ "$(holds "$ours99" '<' 5)" = yes ] && [ "$(holds "$ours99" '<=' "$peer99")" = yes ] && met=yes
bench_record "Key reaction beyond the pause, p99" "$ours99 ms" "pexpect" "$peer99 ms" "$ratio" \
  "p99 < 5 ms and <= peer" "$met" "$n answers over $runs whole sandbox runs"
bench_record "Key reaction beyond the pause, p50" "$ours50 ms" "pexpect" "$peer50 ms" \
  "$(awk -v a="$ours50" -v b="$peer50" 'BEGIN{printf "%.2f", (b > 0 ? a / b : 0)}')" "" "-" \
  "same answers"
bench_record "Key reaction beyond the pause, p99, beside the C floor" "$ours99 ms" "bare C driver" "$floor99 ms" \
  "$(awk -v a="$ours99" -v b="$floor99" 'BEGIN{printf "%.2f", (b > 0 ? a / b : 0)}')" "" "-" \
  "same runs; the driver waits for the text in the raw output, no screen model"
