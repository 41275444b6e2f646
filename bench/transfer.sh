#!/usr/bin/env bash
# The Node.js package download and its checksum, each against its peer on
# the same file in the same run:
#   - BENCH_MIB (50) MiB from a loopback HTTP server: the program's download
#     (written to a file and hashed on a worker in 1 MiB blocks, a progress event per visible
#     step) vs `curl -o`; target: throughput at least 0.9 of curl's;
#   - the program's SHA-256 of that file vs `openssl dgst -sha256`.
# Both sides start a process per run, write the same temporary folder and
# read the same server. Only the program's download flushes the file to disk
# before it checks it, as an install run does.
#
# Usage: bench/transfer.sh [build folder]   (default: build/release)
# Needs hyperfine, curl, openssl and node. BENCH_ROUNDS, BENCH_RUNS as in lib.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
build=${1:-$root/build/release}
prog="$build/bench_transfer"
[ -x "$prog" ] || { echo "no $prog (cmake --preset release && cmake --build --preset release --target bench_transfer)" >&2; exit 1; }
for t in hyperfine curl openssl node; do command -v $t >/dev/null || { echo "$t is not installed" >&2; exit 1; }; done
mib=${BENCH_MIB:-50}

work=$(mktemp -d)
server=
trap '[ -z "$server" ] || kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
head -c $((mib << 20)) /dev/urandom > "$work/node.tar.xz"
sha=$(sha256sum "$work/node.tar.xz" | cut -d' ' -f1)

# A plain file server on loopback: the declared length, the body streamed in
# 1 MiB pieces, as the sandbox mirror serves the package.
node -e '
const fs = require("fs"), http = require("http"), file = process.argv[1];
const size = fs.statSync(file).size;
const s = http.createServer((q, r) => {
  r.writeHead(200, {"content-type": "application/octet-stream", "content-length": size});
  fs.createReadStream(file, {highWaterMark: 1 << 20}).pipe(r);
}).listen(0, "127.0.0.1", () => console.log(s.address().port));
' "$work/node.tar.xz" > "$work/port" &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/port")/node.tar.xz"

# One checked run first: the file must arrive whole and match, and the
# number of events it sent is reported.
read -r _ _ _ _ events _ < <("$prog" get "$url" "$work/ours.bin" "$sha")
curl -fsS -o "$work/curl.bin" "$url"
cmp -s "$work/curl.bin" "$work/node.tar.xz" || { echo "curl's copy differs" >&2; exit 1; }

read -r ours peer n < <(hyper_pair "$work" "program download" "$prog get $url $work/ours.bin $sha" \
  "curl" "curl -fsS -o $work/curl.bin $url")
rate() { awk -v s="$1" -v m="$mib" 'BEGIN{printf "%.0f", m / s}'; }
ratio=$(awk -v a="$ours" -v b="$peer" 'BEGIN{printf "%.2f", b / a}')
echo "download: program $(rate "$ours") MiB/s, curl $(rate "$peer") MiB/s, ratio $ratio ($n runs, $events events)"
bench_record "Download $mib MiB from loopback (throughput)" "$(rate "$ours") MiB/s" "curl" "$(rate "$peer") MiB/s" \
  "$ratio" ">= 0.9" "$(holds "$ratio" '>=' 0.9)" "median of $n runs; $events progress events; written and hashed on a worker in 1 MiB blocks"

digest=$("$prog" hash "$work/node.tar.xz" | cut -d' ' -f1)
[ "$digest" = "$sha" ] || { echo "the program's digest $digest differs from $sha" >&2; exit 1; }
read -r ours peer n < <(hyper_pair "$work" "program sha256" "$prog hash $work/node.tar.xz" \
  "openssl" "openssl dgst -sha256 $work/node.tar.xz")
ratio=$(awk -v a="$ours" -v b="$peer" 'BEGIN{printf "%.2f", b / a}')
echo "sha256: program $(rate "$ours") MiB/s, openssl $(rate "$peer") MiB/s, ratio $ratio ($n runs)"
bench_record "SHA-256 of the $mib MiB file (throughput)" "$(rate "$ours") MiB/s" "openssl dgst -sha256" \
  "$(rate "$peer") MiB/s" "$ratio" "-" "-" "median of $n runs, process start included"
