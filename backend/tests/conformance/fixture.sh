#!/usr/bin/env bash
# Throwaway backend for the conformance tests: a PostgreSQL cluster through scripts/backend and a
# gateway on a free port, both under DIR.
#   fixture.sh start DIR GATEWAY_BINARY | run DIR | stop DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
cmd="$1"
dir="$2"

case "$cmd" in
start)
  gateway_bin="$3"
  "$0" stop "$dir" >/dev/null 2>&1 || true
  rm -rf "$dir"
  mkdir -p "$dir"
  "$root/scripts/backend" start --dir "$dir/pg" --port auto --seed none --no-fsync >"$dir/backend.log" 2>&1 \
    || { cat "$dir/backend.log" >&2; exit 1; }
  eval "$("$root/scripts/backend" env --dir "$dir/pg")"
  "$gateway_bin" --db="$MENVO_DB_URL" --jwt-secret-file="$MENVO_BACKEND_DIR/secrets/jwt_secret" --port=0 \
    --storage-dir="$dir/storage" --scheduler-interval=0 >"$dir/gateway.log" 2>&1 &
  echo $! >"$dir/gateway.pid"
  for _ in $(seq 1 100); do
    port="$(sed -n 's|^menvo-gateway listening on http://127.0.0.1:\([0-9]*\)$|\1|p' "$dir/gateway.log")"
    [[ -n "$port" ]] && break
    kill -0 "$(cat "$dir/gateway.pid")" 2>/dev/null || { cat "$dir/gateway.log" >&2; exit 1; }
    sleep 0.1
  done
  [[ -n "$port" ]] || { echo "gateway did not start" >&2; cat "$dir/gateway.log" >&2; exit 1; }
  {
    echo "export MENVO_SUPABASE_URL=http://127.0.0.1:$port"
    "$gateway_bin" keys --jwt-secret-file="$MENVO_BACKEND_DIR/secrets/jwt_secret" | sed 's/^/export /'
  } >"$dir/env"
  if [[ ! -d "$here/node_modules/@supabase/supabase-js" ]]; then
    (cd "$here" && npm ci --no-audit --no-fund --silent)
  fi
  ;;
run)
  # shellcheck disable=SC1091
  source "$dir/env"
  cd "$here"
  exec node --test --test-concurrency=1 ./*.test.mjs
  ;;
stop)
  if [[ -f "$dir/gateway.pid" ]]; then
    kill "$(cat "$dir/gateway.pid")" 2>/dev/null || true
    rm -f "$dir/gateway.pid"
  fi
  [[ -d "$dir/pg" ]] && "$root/scripts/backend" stop --dir "$dir/pg" >/dev/null 2>&1 || true
  ;;
*)
  echo "usage: fixture.sh start DIR GATEWAY_BINARY | run DIR | stop DIR" >&2
  exit 2
  ;;
esac
