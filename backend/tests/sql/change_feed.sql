-- The change feed: rows are stamped by the server, a plan's children restamp it, deletions are
-- logged and read by who could read the row (also once the deletion took that right away), and
-- the watermark is open to signed-in users only.
begin;

create temp table ids on commit drop as
select t.new_user('client', 'Pia') as pat,
       t.new_user('nutritionist', 'Nora') as nut,
       t.new_user('nutritionist', 'Other') as other;
grant select on ids to authenticated;
select t.link(nut, pat, 'active') from ids;
select t.link(other, pat, 'active') from ids;

create temp table now_xid on commit drop as select pg_current_xact_id()::text::bigint as x;
grant select on now_xid to authenticated;

-- A client's own stamp is replaced by the server's.
select t.login(pat) from ids;
insert into public.food_logs (id, client_id, meal_type, change_xid)
select '00000000-0000-4000-8000-00000000f001', pat, 'lunch', 1 from ids;
select t.eq((select change_xid from public.food_logs where id = '00000000-0000-4000-8000-00000000f001'),
            (select x from now_xid), 'a client-sent stamp is replaced');
reset role;

-- A plan's children restamp it; the restamp leaves updated_at alone.
insert into public.meal_plans (id, professional_id, client_id, name)
select '00000000-0000-4000-8000-0000000000a1', nut, pat, 'Plan' from ids;
insert into public.meal_plans (id, professional_id, client_id, name)
select '00000000-0000-4000-8000-0000000000a2', nut, pat, 'Other plan' from ids;
insert into public.meal_plan_days (id, meal_plan_id, day_name) values
  ('00000000-0000-4000-8000-0000000000d1', '00000000-0000-4000-8000-0000000000a1', 'day-0');
insert into public.meals (id, meal_plan_day_id, meal_type) values
  ('00000000-0000-4000-8000-0000000000e1', '00000000-0000-4000-8000-0000000000d1', 'lunch');
-- Pretend both plans were written long ago (the stamp trigger is off for this one statement).
set local session_replication_role = replica;
update public.meal_plans set change_xid = 7, updated_at = '2026-01-01T00:00:00Z'
where id in ('00000000-0000-4000-8000-0000000000a1', '00000000-0000-4000-8000-0000000000a2');
set local session_replication_role = origin;
insert into public.meal_items (meal_id, food_id)
values ('00000000-0000-4000-8000-0000000000e1', gen_random_uuid());
select t.eq((select change_xid from public.meal_plans where id = '00000000-0000-4000-8000-0000000000a1'),
            (select x from now_xid), 'an item restamps its plan');
select t.eq((select updated_at from public.meal_plans where id = '00000000-0000-4000-8000-0000000000a1'),
            '2026-01-01T00:00:00Z'::timestamptz, 'the restamp is no change of updated_at');
select t.eq((select change_xid from public.meal_plans where id = '00000000-0000-4000-8000-0000000000a2'),
            7::bigint, 'the other plan is untouched');
-- A day moved to another plan restamps both.
set local session_replication_role = replica;
update public.meal_plans set change_xid = 7;
set local session_replication_role = origin;
update public.meal_plan_days set meal_plan_id = '00000000-0000-4000-8000-0000000000a2'
where id = '00000000-0000-4000-8000-0000000000d1';
select t.eq((select count(*) from public.meal_plans
             where id in ('00000000-0000-4000-8000-0000000000a1', '00000000-0000-4000-8000-0000000000a2')
               and change_xid = (select x from now_xid)),
            2::bigint, 'a moved day restamps the plan it left and the plan it joined');

-- Deletions are logged and read by who could read the row.
insert into public.anthropometry (id, client_id, measured_by, weight_kg)
select '00000000-0000-4000-8000-0000000000c1', pat, nut, 60 from ids;
insert into public.water_logs (id, client_id, amount_ml)
select '00000000-0000-4000-8000-0000000000b1', pat, 250 from ids;
delete from public.food_logs where id = '00000000-0000-4000-8000-00000000f001';
delete from public.water_logs where id = '00000000-0000-4000-8000-0000000000b1';
delete from public.anthropometry where id = '00000000-0000-4000-8000-0000000000c1';
delete from public.meal_plans where id = '00000000-0000-4000-8000-0000000000a2';

select t.login(nut) from ids;
select t.eq((select string_agg(table_name, ',' order by table_name) from public.sync_deletions),
            'anthropometry,food_logs,meal_plans,water_logs', 'the nutritionist reads every deletion');
select t.eq((select change_xid from public.sync_deletions where table_name = 'meal_plans'),
            (select x from now_xid), 'a deletion carries its transaction');
select t.login(other) from ids;
select t.eq((select string_agg(table_name, ',' order by table_name) from public.sync_deletions),
            'anthropometry,food_logs,water_logs',
            'another active nutritionist reads the patient''s measurement and log deletions, not the plan''s');
select t.login(pat) from ids;
select t.eq(t.count('select 1 from public.sync_deletions'), 4::bigint, 'the patient reads all four');
select t.fails('insert into public.sync_deletions (table_name, row_id) values (''food_logs'', gen_random_uuid())',
               '42501', null, 'nobody writes the log');
reset role;

-- Removing the link takes the nutritionist's access away, and still tells them.
delete from public.professional_clients where professional_id = (select nut from ids);
select t.login(nut) from ids;
select t.eq(t.count('select 1 from public.food_logs'), 0::bigint, 'the patient''s rows are out of reach');
select t.eq((select count(*) from public.sync_deletions
             where table_name = 'professional_clients' and client_id = (select pat from ids)),
            1::bigint, 'the removed link is in the nutritionist''s log');
select t.eq(t.count('select 1 from public.sync_deletions where table_name = ''food_logs'''), 0::bigint,
            'the log deletions went with the link');

-- The watermark.
select t.eq((select (public.sync_feed() ->> 'version')::int), 1, 'the feed''s version');
select t.eq((select (public.sync_feed() ->> 'watermark')::bigint <= (select x from now_xid)), true,
            'the watermark is at or below this running transaction');
select t.login(null);
select t.fails('select public.sync_feed()', '42501', null, 'anonymous callers get no watermark');
reset role;

rollback;
