#!/usr/bin/env bash
# Gateway throughput on the large seed: requests per second and latency of a 1000-row food_logs
# page and of the nested plan page (200 plans with days, meals and items), measured with wrk on
# loopback, against the time PostgreSQL itself takes for the same query (psql, same run).
#
#   bench/gateway_load.sh [GATEWAY_BINARY]     (default: build-bench/backend/gateway/menvo-gateway)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
gateway="${1:-$root/build-bench/backend/gateway/menvo-gateway}"
dir="$(mktemp -d /tmp/menvo-load-XXXXXX)"
chmod 755 "$dir" # the cluster runs as the postgres user
trap '"$root/scripts/backend" stop --dir "$dir" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT

MENVO_GATEWAY_BIN="$gateway" "$root/scripts/backend" start --dir "$dir" --port auto --gateway-port auto \
  --seed large --no-fsync
eval "$(MENVO_GATEWAY_BIN="$gateway" "$root/scripts/backend" env --dir "$dir")"

token="$(curl -s -X POST "$MENVO_SUPABASE_URL/auth/v1/token?grant_type=password" \
  -H "apikey: $MENVO_SUPABASE_ANON_KEY" -H 'Content-Type: application/json' \
  -d "{\"email\":\"$MENVO_DEMO_EMAIL\",\"password\":\"$MENVO_DEMO_PASSWORD\"}" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["access_token"])')"
uid="$(curl -s "$MENVO_SUPABASE_URL/auth/v1/user" -H "apikey: $MENVO_SUPABASE_ANON_KEY" \
  -H "Authorization: Bearer $token" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')"

logs="/rest/v1/food_logs?select=*&order=id.asc&limit=1000"
plans="/rest/v1/meal_plans?select=*,meal_plan_days(*,meals(*,meal_items(*)))&professional_id=eq.$uid&order=id.asc&limit=200"

# The same statements as the gateway sends, run by PostgreSQL as the same caller.
claims="{\"sub\":\"$uid\",\"role\":\"authenticated\"}"
psql_ms() {
  local sql="$1"
  # Each round prints five timings (BEGIN, SET ROLE, claims, the query, COMMIT): keep the fourth.
  psql "$MENVO_DB_ADMIN_URL" -qAt -v ON_ERROR_STOP=1 <<SQL | sed -n 's/^Time: \([0-9.]*\) ms.*/\1/p' | awk 'NR % 5 == 4' | sort -n | sed -n '10p'
\\timing on
$(for _ in $(seq 1 20); do
    echo "BEGIN;"
    echo "SET LOCAL ROLE authenticated;"
    echo "SELECT set_config('request.jwt.claims', '$claims', true) \\g /dev/null"
    echo "$sql \\g /dev/null"
    echo "COMMIT;"
  done)
SQL
}
logs_sql="SELECT coalesce(json_agg(r), '[]'::json)::text, count(*) FROM (SELECT t0.* FROM public.food_logs t0 ORDER BY t0.id ASC LIMIT 1000 OFFSET 0) r"
plans_sql="SELECT coalesce(json_agg(r), '[]'::json)::text, count(*) FROM (SELECT t0.*, (SELECT coalesce(json_agg(e), '[]'::json) FROM (SELECT t1.*, (SELECT coalesce(json_agg(e), '[]'::json) FROM (SELECT t2.*, (SELECT coalesce(json_agg(e), '[]'::json) FROM (SELECT t3.* FROM public.meal_items t3 WHERE t3.meal_id = t2.id LIMIT 1000) e) AS meal_items FROM public.meals t2 WHERE t2.meal_plan_day_id = t1.id LIMIT 1000) e) AS meals FROM public.meal_plan_days t1 WHERE t1.meal_plan_id = t0.id LIMIT 1000) e) AS meal_plan_days FROM public.meal_plans t0 WHERE t0.professional_id = '$uid' ORDER BY t0.id ASC LIMIT 200 OFFSET 0) r"

for name in logs plans; do
  path="${!name}"
  sql_var="${name}_sql"
  bytes="$(curl -s "$MENVO_SUPABASE_URL$path" -H "apikey: $MENVO_SUPABASE_ANON_KEY" -H "Authorization: Bearer $token" | wc -c)"
  out="$(wrk -t1 -c1 -d10s --latency -H "apikey: $MENVO_SUPABASE_ANON_KEY" -H "Authorization: Bearer $token" \
    "$MENVO_SUPABASE_URL$path")"
  rps="$(awk '/Requests\/sec/ {print $2}' <<<"$out")"
  p50="$(awk '$1 == "50%" {print $2}' <<<"$out")"
  db="$(psql_ms "${!sql_var}")"
  echo "$name: $bytes bytes per answer; gateway ${rps} req/s, median ${p50}; PostgreSQL alone median ${db} ms"
done
