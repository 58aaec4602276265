#!/usr/bin/env bash
# A new notifications row is announced on menvo_notifications with its id, user, type, data and
# creation time. The session listens to its own committed insert; the rows are removed after.
set -euo pipefail
user_id="$(psql -X -qtA "$MENVO_DB_ADMIN_URL" -c "select t.new_user('nutritionist', 'Listener')")"
trap 'psql -X -q "$MENVO_DB_ADMIN_URL" -c "delete from auth.users where id = '"'$user_id'"'" >/dev/null' EXIT
out="$(psql -X -q -v ON_ERROR_STOP=1 "$MENVO_DB_ADMIN_URL" 2>&1 <<SQL
listen menvo_notifications;
insert into public.notifications (profile_id, type, data)
values ('$user_id', 'weekly_nutrition_report', '{"patients": 2}');
select 1;
SQL
)"
payload="$(grep -o 'with payload ".*" received' <<<"$out" | sed 's/^with payload "//; s/" received$//' |
  grep "$user_id" || true)"
[[ -n "$payload" ]] || { echo "no notification announced: $out" >&2; exit 1; }
# Check the payload's shape in SQL.
psql -X -q -o /dev/null -v ON_ERROR_STOP=1 -v payload="$payload" "$MENVO_DB_ADMIN_URL" <<'SQL'
select t.eq((select string_agg(k, ',' order by k) from jsonb_object_keys(:'payload'::jsonb) k),
            'created_at,data,id,type,user_id', 'payload keys');
select t.eq((:'payload'::jsonb ->> 'id')::uuid,
            (select id from public.notifications where profile_id = (:'payload'::jsonb ->> 'user_id')::uuid),
            'payload id is the row id');
select t.eq(:'payload'::jsonb -> 'data', '{"patients": 2}'::jsonb, 'payload data');
select t.eq(:'payload'::jsonb ->> 'type', 'weekly_nutrition_report', 'payload type');
SQL
