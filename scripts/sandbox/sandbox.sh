#!/usr/bin/env bash
# The loopback sandbox in which the whole install runs on Linux: a local npm
# registry (verdaccio) holding the sample kestrune-cn package, behind a mirror
# that also serves a Node.js 22.14.0 release archive under /-/binary/node/.
#
#   sandbox.sh start DIR   start both servers, publish the sample package and
#                          write DIR/env.sh (QUILLOMAR_REGISTRY_URL, …)
#   sandbox.sh stop DIR    stop them again
#
# Everything listens on 127.0.0.1 only; nothing leaves the machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cmd=${1:?usage: sandbox.sh start|stop DIR}
dir=${2:?usage: sandbox.sh start|stop DIR}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
cache=${QUILL_SANDBOX_CACHE:-$root/build/sandbox-cache}

stop() {
  for f in "$dir/mirror.pid" "$dir/verdaccio.pid"; do
    if [ -f "$f" ]; then
      pid=$(cat "$f")
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
      rm -f "$f"
    fi
  done
}

free_port() { node "$here/free-port.js"; }

wait_http() {
  for _ in $(seq 300); do
    curl -fsS -o /dev/null "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "sandbox: $1 did not answer" >&2
  return 1
}

if [ "$cmd" = stop ]; then stop; exit 0; fi
[ "$cmd" = start ] || { echo "usage: sandbox.sh start|stop DIR" >&2; exit 2; }
stop

# Tools and the Node.js archive are cached between runs.
archive=$(bash "$here/fetch.sh" "$cache")
dist=$(dirname "$(dirname "$archive")")

vport=$(free_port)
rm -rf "$dir/storage" "$dir/htpasswd"
mkdir -p "$dir/storage"
cat > "$dir/verdaccio.yaml" <<YAML
storage: $dir/storage
auth:
  htpasswd:
    file: $dir/htpasswd
    max_users: 100
uplinks: {}
packages:
  '**':
    access: \$all
    publish: \$authenticated
    unpublish: \$authenticated
server:
  keepAliveTimeout: 60
log: { type: file, path: $dir/verdaccio.log, level: warn }
YAML
nohup "$cache/tools/node_modules/.bin/verdaccio" --config "$dir/verdaccio.yaml" --listen "127.0.0.1:$vport" \
  >"$dir/verdaccio.out" 2>&1 &
echo $! > "$dir/verdaccio.pid"
wait_http "http://127.0.0.1:$vport/-/ping"

nohup node "$here/mirror.js" --dist "$dist" --upstream "http://127.0.0.1:$vport" >"$dir/mirror.out" 2>&1 &
echo $! > "$dir/mirror.pid"
for _ in $(seq 100); do grep -q '"port"' "$dir/mirror.out" 2>/dev/null && break; sleep 0.1; done
mport=$(sed -n 's/.*"port":\([0-9]*\).*/\1/p' "$dir/mirror.out" | head -1)
[ -n "$mport" ] || { echo "sandbox: mirror did not start" >&2; cat "$dir/mirror.out" >&2; exit 1; }
registry=http://127.0.0.1:$mport
wait_http "$registry/-/ping"

# A throw-away publisher account, then the sample package.
token=$(curl -fsS -X PUT -H 'content-type: application/json' \
  -d '{"name":"sandbox","password":"sandbox-only-pass"}' \
  "$registry/-/user/org.couchdb.user:sandbox" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).token))')
npmrc=$dir/publish.npmrc
printf '//127.0.0.1:%s/:_authToken=%s\n' "$mport" "$token" > "$npmrc"
chmod 600 "$npmrc"
(cd "$root/tests/fixtures/kestrune-cn" && npm publish --tag latest --registry "$registry" --userconfig "$npmrc" --loglevel=error >&2)

sha=$(sha256sum "$archive" | cut -d' ' -f1)
cat > "$dir/env.sh" <<ENV
export QUILLOMAR_REGISTRY_URL=$registry
export QUILLOMAR_NODE_SHA256=$sha
ENV
echo "sandbox: registry mirror at $registry (Node.js archive sha256 $sha)" >&2
