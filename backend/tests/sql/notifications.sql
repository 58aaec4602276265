-- Notification producers and sign-up: preferences and their defaults, one row per event, the
-- scheduled checks, the profile of a new user and the claim of a link invite.
begin;

create temp table ids on commit drop as
select t.new_user('nutritionist', 'Ana') as nut,
       t.new_user('nutritionist', 'Muted') as muted,
       t.new_user('client', 'Pia') as pat,
       t.new_user('client', 'Lapsed') as lapsed;
grant select on ids to authenticated;
update public.profiles set notification_prefs = '{"patient_accepted_invite": false,
  "patient_water_goal": false, "patient_missed_meals": false, "weekly_nutrition_report": false,
  "patient_logged_meal": false}'
where id = (select muted from ids);

create or replace function pg_temp.kinds(p_profile uuid) returns text language sql as $$
  select coalesce(string_agg(type, ',' order by type), '') from public.notifications
  where profile_id = p_profile
$$;

-- accepting a link: on for Ana by default, off for Muted
select t.link(nut, pat, 'pending'), t.link(muted, pat, 'pending'),
       t.link(nut, lapsed, 'active'), t.link(muted, lapsed, 'active')
from ids;
delete from public.notifications;
select t.login(pat) from ids;
update public.professional_clients set status = 'active';
reset role;
select t.eq(pg_temp.kinds((select nut from ids)), 'patient_accepted_invite', 'acceptance notified');
select t.eq((select data from public.notifications where profile_id = (select nut from ids)),
            jsonb_build_object('patientName', 'Pia', 'clientId', (select pat from ids)), 'acceptance data');
select t.eq(pg_temp.kinds((select muted from ids)), '', 'acceptance muted');
delete from public.notifications;

-- a logged meal: off by default; once turned on, one row per patient, day and meal
insert into public.food_logs (client_id, meal_type) select pat, 'lunch' from ids;
select t.eq(pg_temp.kinds((select nut from ids)), '', 'logged meals are off by default');
select t.login(nut) from ids;
select public.merge_notification_prefs('{"patient_logged_meal": true}');
reset role;
insert into public.food_logs (client_id, meal_type, logged_date)
select pat, m, current_date from ids, unnest(array['lunch', 'lunch', 'dinner']) m;
select t.eq((select string_agg(data ->> 'mealType', ',' order by data ->> 'mealType')
             from public.notifications where profile_id = (select nut from ids)),
            'dinner,lunch', 'one per meal');
select t.eq((select data ->> 'patientName' from public.notifications
             where profile_id = (select nut from ids) limit 1), 'Pia', 'meal data');
select t.eq(pg_temp.kinds((select muted from ids)), '', 'meals muted');
delete from public.notifications;

-- water: the day's total reaching the active plan's target, once a day
insert into public.meal_plans (professional_id, client_id, name, is_active, water_target_ml)
select nut, pat, 'Plan', true, 1000 from ids union all
select muted, pat, 'Plan', true, 1000 from ids;
insert into public.water_logs (client_id, amount_ml) select pat, 600 from ids;
select t.eq(pg_temp.kinds((select nut from ids)), '', 'below the target');
insert into public.water_logs (client_id, amount_ml) select pat, a from ids, unnest(array[400, 500]) a;
select t.eq(pg_temp.kinds((select nut from ids)), 'patient_water_goal', 'target reached, once');
select t.eq((select (data ->> 'targetMl')::int from public.notifications where profile_id = (select nut from ids)),
            1000, 'water data');
select t.eq(pg_temp.kinds((select muted from ids)), '', 'water muted');
delete from public.notifications;

-- missed meals: an active patient whose last log is 3 or more days old, once per lapse
insert into public.food_logs (client_id, meal_type, logged_date)
select lapsed, 'lunch', current_date - 4 from ids;
delete from public.notifications;   -- Ana still hears of logged meals
set local role service_role;
select t.eq(public.notify_missed_meals(), 1, 'one lapse reported');
select t.eq(public.notify_missed_meals(), 0, 'not twice');
reset role;
select t.eq((select data from public.notifications where profile_id = (select nut from ids)),
            jsonb_build_object('patientName', 'Lapsed', 'days', 4, 'clientId', (select lapsed from ids)),
            'missed-meals data');

-- weekly report: once a week to each nutritionist with active patients who wants it
set local role service_role;
select t.eq(public.notify_weekly_reports(), 1, 'one report');
select t.eq(public.notify_weekly_reports(), 0, 'not twice in a week');
reset role;
select t.eq(pg_temp.kinds((select nut from ids)), 'patient_missed_meals,weekly_nutrition_report', 'Ana''s inbox');
select t.eq(pg_temp.kinds((select muted from ids)), '', 'Muted''s inbox');

-- sign-up ----------------------------------------------------------------------------------------
insert into public.professional_invites (professional_id, email, token, expires_at)
select nut, 'invitee@test.local', 'open-token', now() + interval '1 day' from ids union all
select nut, 'late@test.local', 'expired-token', now() - interval '1 second' from ids;
delete from public.notifications;
insert into auth.users (id, email, raw_user_meta_data) values
  ('00000000-0000-4000-8000-000000000001', 'Invitee@Test.local',
   '{"full_name": " Ivo ", "invite_token": "open-token", "language": "it"}'),
  ('00000000-0000-4000-8000-000000000002', 'late@test.local',
   '{"full_name": "Late", "role": "client", "invite_token": "expired-token"}'),
  ('00000000-0000-4000-8000-000000000003', 'new.nut@test.local',
   '{"full_name": "Nora", "role": "nutritionist"}'),
  ('00000000-0000-4000-8000-000000000004', 'oauth@test.local', '{"full_name": "Otto"}');
select t.eq((select string_agg(concat_ws(' ', full_name, role, role_confirmed, language, email), '; ' order by id)
             from public.profiles where id::text like '00000000-0000-4000-8000-00000000000_'),
            'Ivo client t it Invitee@Test.local; Late client t en late@test.local; '
            'Nora nutritionist t en new.nut@test.local; Otto client f en oauth@test.local',
            'profiles from the sign-up metadata');
select t.eq((select status || ' ' || (accepted_at is not null) from public.professional_clients
             where client_id = '00000000-0000-4000-8000-000000000001'
               and professional_id = (select nut from ids)),
            'active true', 'the invitee is linked');
select t.eq((select claimed_by from public.professional_invites where token = 'open-token'),
            '00000000-0000-4000-8000-000000000001'::uuid, 'the invite is claimed');
select t.eq(pg_temp.kinds((select nut from ids)), 'patient_accepted_invite', 'the inviter is told');
select t.eq(t.count($$select 1 from public.professional_clients
                      where client_id = '00000000-0000-4000-8000-000000000002'$$),
            0::bigint, 'an expired invite links nobody');
update auth.users set email = 'ivo@test.local' where id = '00000000-0000-4000-8000-000000000001';
select t.eq((select email from public.profiles where id = '00000000-0000-4000-8000-000000000001'),
            'ivo@test.local', 'the profile follows the account e-mail');

-- the role of a browser sign-in is confirmed once, then fixed
select t.login('00000000-0000-4000-8000-000000000004');
select t.eq(t.affected($$update public.profiles set role = 'nutritionist', role_confirmed = true
                         where id = auth.uid()$$), 1, 'role confirmation');
select t.fails($$update public.profiles set role = 'client' where id = auth.uid()$$, '42501',
               'role cannot be changed', 'a confirmed role');
reset role;

rollback;
