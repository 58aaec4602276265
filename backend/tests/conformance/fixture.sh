#!/usr/bin/env bash
# Throwaway backend for the conformance tests: a PostgreSQL cluster and a gateway on free ports,
# started through scripts/backend under DIR with the gateway binary of this build.
#   fixture.sh start DIR GATEWAY_BINARY | run DIR | stop DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
cmd="$1"
dir="$2"

case "$cmd" in
start)
  export MENVO_GATEWAY_BIN="$3"
  "$0" stop "$dir" >/dev/null 2>&1 || true
  rm -rf "$dir"
  mkdir -p "$dir"
  "$root/scripts/backend" start --dir "$dir/pg" --port auto --gateway-port auto --seed none --no-fsync \
    >"$dir/backend.log" 2>&1 || { cat "$dir/backend.log" >&2; exit 1; }
  "$root/scripts/backend" env --dir "$dir/pg" | sed 's/^/export /' >"$dir/env"
  for pkg in "$here" "$root/backend/tools"; do
    if [[ ! -d "$pkg/node_modules/@supabase/supabase-js" ]]; then
      (cd "$pkg" && npm ci --no-audit --no-fund --silent)
    fi
  done
  ;;
run)
  # shellcheck disable=SC1091
  source "$dir/env"
  cd "$here"
  exec node --test --test-concurrency=1 ./*.test.mjs
  ;;
stop)
  if [[ -d "$dir/pg" ]]; then "$root/scripts/backend" stop --dir "$dir/pg" >/dev/null 2>&1 || true; fi
  ;;
*)
  echo "usage: fixture.sh start DIR GATEWAY_BINARY | run DIR | stop DIR" >&2
  exit 2
  ;;
esac
