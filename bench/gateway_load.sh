#!/usr/bin/env bash
# Gateway throughput on the large seed: requests per second and latency of a 1000-row food_logs
# page and of the nested plan page (200 plans with days, meals and items), measured with wrk on
# loopback, against the time PostgreSQL itself takes for the same query (psql, same run). Then, in
# the same run: a cheap request's p50/p99 alone and while 8 clients read nested plans (goal: p99
# under load at most 5x alone), requests per second of both at 1, 8 and 32 connections, and the
# gateway's resident memory after 5,000 and after 50,000 requests (goal: within 10%).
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

# wrk's latency percentiles in milliseconds, whatever unit it printed them in.
percentile() {
  awk -v p="$1" '$1 == p {
    v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v)
    if (u == "us") v /= 1000; else if (u == "s") v *= 1000; else if (u == "m") v *= 60000
    printf "%.2f", v }'
}
wrk_run() { # connections seconds path [extra wrk options]
  local c="$1" d="$2" path="$3"; shift 3
  wrk -t"$(( c < 2 ? 1 : 2 ))" -c"$c" -d"${d}s" --latency "$@" -H "apikey: $MENVO_SUPABASE_ANON_KEY" \
    -H "Authorization: Bearer $token" "$MENVO_SUPABASE_URL$path"
}

cheap="/rest/v1/profiles?select=id,full_name&id=eq.$uid"

echo
alone="$(wrk_run 1 10 "$cheap")"
alone_p50="$(percentile 50% <<<"$alone")"
alone_p99="$(percentile 99% <<<"$alone")"
wrk_run 8 14 "$plans" >/dev/null &
load_pid=$!
sleep 2 # the nested reads are under way before the cheap request is timed
loaded="$(wrk_run 1 10 "$cheap")"
wait "$load_pid"
load_p50="$(percentile 50% <<<"$loaded")"
load_p99="$(percentile 99% <<<"$loaded")"
echo "cheap request alone: p50 ${alone_p50} ms, p99 ${alone_p99} ms"
echo "cheap request while 8 clients read nested plans: p50 ${load_p50} ms, p99 ${load_p99} ms" \
  "($(awk -v a="$alone_p99" -v b="$load_p99" 'BEGIN { printf "%.1f", b / a }')x alone; goal at most 5x)"

for name in cheap plans; do
  line="$name req/s:"
  for c in 1 8 32; do
    line+=" ${c} conn $(wrk_run "$c" 5 "${!name}" | awk '/Requests\/sec/ {printf "%.0f", $2}');"
  done
  echo "$line"
done

# Memory: cheap requests on 8 connections in short timed runs, counted, until 5,000 and then
# 50,000 have been answered.
gateway_pid="$(cat "$dir/gateway.pid")"
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$gateway_pid/status"; }
answered=0
run_until() {
  while ((answered < $1)); do
    answered=$((answered + $(wrk_run 8 2 "$cheap" | awk '/requests in/ {print $1}')))
  done
}
run_until 5000
at_5k=$answered
rss_5k="$(rss_kb)"
run_until 50000
rss_50k="$(rss_kb)"
echo "gateway RSS after $at_5k requests (and the runs above) $((rss_5k / 1024)) MB, after $answered" \
  "$((rss_50k / 1024)) MB ($(awk -v a="$rss_5k" -v b="$rss_50k" 'BEGIN { printf "%+.1f", (b - a) * 100 / a }')%; goal within 10%)"
