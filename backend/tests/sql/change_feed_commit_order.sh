#!/usr/bin/env bash
# Transactions commit out of order, and the change feed still skips nothing: a food log written by
# a transaction that began before a pull and commits after it, behind a later transaction's log,
# is seen by the next pull, which asks from the watermark the first one was given. A cursor at the
# highest stamp seen would have skipped it. Also: a patient's log hints each active nutritionist.
set -euo pipefail
psql=(psql -X -q -tA -v ON_ERROR_STOP=1 "$MENVO_DB_ADMIN_URL")
pat="$("${psql[@]}" -c "select t.new_user('client', 'Late')")"
nut="$("${psql[@]}" -c "select t.new_user('nutritionist', 'Watcher')")"
trap '"${psql[@]}" -c "delete from auth.users where id in ('"'$pat', '$nut'"')" >/dev/null' EXIT
"${psql[@]}" -c "select t.link('$nut', '$pat', 'active')" >/dev/null
early=00000000-0000-4000-8000-0000000e0001
late=00000000-0000-4000-8000-0000000e0002

# The early transaction writes, then stays open.
"${psql[@]}" -c "begin; insert into public.food_logs (id, client_id, meal_type)
                 values ('$early', '$pat', 'lunch'); select pg_sleep(3); commit;" >/dev/null &
slow=$!
for _ in $(seq 100); do
  running="$("${psql[@]}" -c "select count(*) from pg_stat_activity
                               where query like '%$early%' and backend_xid is not null
                                 and pid <> pg_backend_pid()")"
  [[ "$running" == 1 ]] && break
  sleep 0.05
done
[[ "$running" == 1 ]] || { echo "the early transaction never started" >&2; exit 1; }

# A later transaction commits first; then a pull: the watermark, and the rows from the start.
"${psql[@]}" -c "insert into public.food_logs (id, client_id, meal_type) values ('$late', '$pat', 'dinner')"
watermark="$("${psql[@]}" -c "select public.sync_feed() ->> 'watermark'")"
first="$("${psql[@]}" -c "select string_agg(id::text, ',' order by id) from public.food_logs
                          where client_id = '$pat' and change_xid >= 0")"
[[ "$first" == "$late" ]] || { echo "the first pull saw '$first', expected only the late row" >&2; exit 1; }
wait "$slow"

# The next pull asks from the watermark and gets the early row; the highest stamp seen is above it.
"${psql[@]}" -o /dev/null <<SQL
select t.eq((select count(*) from public.food_logs
             where client_id = '$pat' and id = '$early' and change_xid >= $watermark),
            1::bigint, 'the next pull sees the row that committed late');
select t.eq((select e.change_xid < l.change_xid from public.food_logs e, public.food_logs l
             where e.id = '$early' and l.id = '$late'),
            true, 'a cursor at the highest stamp seen would have skipped it');
SQL

# A new log is hinted on the nutritionist's topic.
out="$(psql -X -q -v ON_ERROR_STOP=1 "$MENVO_DB_ADMIN_URL" 2>&1 <<SQL
listen menvo_notifications;
insert into public.food_logs (client_id, meal_type) values ('$pat', 'snack');
select 1;
SQL
)"
grep -q "\"user_id\" : \"$nut\", \"event\" : \"rows_changed\"" <<<"$out" ||
  { echo "no hint for the nutritionist: $out" >&2; exit 1; }
