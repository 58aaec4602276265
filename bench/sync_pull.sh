#!/usr/bin/env bash
# Sync pull figures on the large seed: starts a throwaway backend seeded with the large data set
# (seeding takes a minute or two), runs bench_sync_pull against it as the demo nutritionist and
# stops the backend on exit.
#
#   bench/sync_pull.sh [BUILD_DIR]     (default: build-bench, an optimised build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
gateway="$build/backend/gateway/menvo-gateway"
bench="$build/bench/bench_sync_pull"
for binary in "$gateway" "$bench"; do
  [[ -x "$binary" ]] || { echo "sync_pull: $binary is missing; build bench_sync_pull and menvo-gateway" >&2; exit 2; }
done
dir="$(mktemp -d /tmp/menvo-pull-XXXXXX)"
chmod 755 "$dir" # the cluster runs as the postgres user
trap 'MENVO_GATEWAY_BIN="$gateway" "$root/scripts/backend" stop --dir "$dir" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT

MENVO_GATEWAY_BIN="$gateway" "$root/scripts/backend" start --dir "$dir" --port auto --gateway-port auto \
  --seed large --no-fsync
# The address, keys and demo sign-in go to the benchmark through its environment only.
eval "$(MENVO_GATEWAY_BIN="$gateway" "$root/scripts/backend" env --dir "$dir")"
export MENVO_SUPABASE_URL MENVO_SUPABASE_ANON_KEY MENVO_DEMO_EMAIL MENVO_DEMO_PASSWORD MENVO_DB_ADMIN_URL

# The local databases on a real disk (the build tree's), never tmpfs: fsync counts.
MENVO_TEST_DB_DIR="$(mktemp -d "$build/sync-pull-XXXXXX")"
export MENVO_TEST_DB_DIR
trap 'rm -rf "$MENVO_TEST_DB_DIR"; MENVO_GATEWAY_BIN="$gateway" "$root/scripts/backend" stop --dir "$dir" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT
echo "sync_pull: local databases in $MENVO_TEST_DB_DIR ($(stat -f -c %T "$MENVO_TEST_DB_DIR"))"

"$bench"
