-- Row-level security: what each kind of user reads and writes. Everything runs in one transaction
-- that is rolled back, so concurrent tests never see each other's rows.
begin;

create temp table ids on commit drop as
select t.new_user('nutritionist', 'Ana') as nut_a,
       t.new_user('nutritionist', 'Bruno') as nut_b,
       t.new_user('client', 'Pia') as pat_active,       -- A's, active
       t.new_user('client', 'Pedro') as pat_pending,    -- A's, pending
       t.new_user('client', 'Quim') as pat_b;           -- B's, active
grant select on ids to authenticated, anon;

select t.link(nut_a, pat_active, 'active'), t.link(nut_a, pat_pending, 'pending'),
       t.link(nut_b, pat_b, 'active')
from ids;

-- Rows of every kind for both nutritionists and their patients.
insert into public.meal_plans (id, professional_id, client_id, name, is_active, water_target_ml)
select '00000000-0000-4000-8000-00000000000a'::uuid, nut_a, pat_active, 'A plan', true, 2000 from ids
union all
select '00000000-0000-4000-8000-00000000000b'::uuid, nut_b, pat_b, 'B plan', true, 2000 from ids;
insert into public.meal_plan_days (id, meal_plan_id, day_name) values
  ('00000000-0000-4000-8000-0000000000da', '00000000-0000-4000-8000-00000000000a', 'day-0'),
  ('00000000-0000-4000-8000-0000000000db', '00000000-0000-4000-8000-00000000000b', 'day-0');
insert into public.meals (id, meal_plan_day_id, meal_type) values
  ('00000000-0000-4000-8000-0000000000ea', '00000000-0000-4000-8000-0000000000da', 'lunch'),
  ('00000000-0000-4000-8000-0000000000eb', '00000000-0000-4000-8000-0000000000db', 'lunch');
insert into public.foods (id, name, is_public, source) values
  ('00000000-0000-4000-8000-0000000000f0', 'Apple', true, 'catalogue');
insert into public.foods (id, name, is_public, source, created_by)
select '00000000-0000-4000-8000-0000000000fa'::uuid, 'A soup', false, 'custom', nut_a from ids union all
select '00000000-0000-4000-8000-0000000000fb'::uuid, 'B soup', false, 'custom', nut_b from ids;
insert into public.meal_items (meal_id, food_id) values
  ('00000000-0000-4000-8000-0000000000ea', '00000000-0000-4000-8000-0000000000f0'),
  ('00000000-0000-4000-8000-0000000000eb', '00000000-0000-4000-8000-0000000000f0');
insert into public.anthropometry (client_id, measured_by, weight_kg)
select pat_active, nut_a, 70 from ids union all
select pat_pending, nut_b, 71 from ids union all
select pat_b, nut_b, 72 from ids;
insert into public.food_logs (client_id, meal_type, calories)
select c, 'lunch', 500 from ids, unnest(array[pat_active, pat_pending, pat_b]) c;
insert into public.water_logs (client_id, amount_ml)
select c, 250 from ids, unnest(array[pat_active, pat_pending, pat_b]) c;
insert into public.notifications (profile_id, type)
select nut_a, 'weekly_nutrition_report' from ids union all
select nut_b, 'weekly_nutrition_report' from ids;
insert into public.professional_invites (professional_id, email, token)
select nut_a, 'x@a.test', 'tok-a' from ids union all
select nut_b, 'x@b.test', 'tok-b' from ids;

-- Nutritionist A: reads -------------------------------------------------------------------------
select t.login(nut_a) from ids;
select t.eq(t.count(q), n, 'A reads ' || q) from ids, (values
  -- own rows only
  ('select 1 from public.meal_plans', 1::bigint),
  ('select 1 from public.meal_plan_days', 1),
  ('select 1 from public.meals', 1),
  ('select 1 from public.meal_items', 1),
  ('select 1 from public.notifications', 2),      -- the weekly report and Pia's acceptance
  ('select 1 from public.professional_invites', 1),
  ('select 1 from public.professional_clients', 2),
  -- the catalogue and A''s own custom food, not B''s
  ('select 1 from public.foods', 2),
  -- own profile and the patient who accepted; of the pending one, only the invitation list's fields
  ('select 1 from public.profiles', 2),
  ('select 1 from public.pending_patient_profiles', 1),
  -- measurements and logs: only the active patient (plus what A recorded)
  ('select 1 from public.anthropometry', 1),
  ('select 1 from public.food_logs', 1),
  ('select 1 from public.water_logs', 1)
) as c(q, n);
-- the embedded plan read follows the foreign keys plan → days → meals → items
select t.eq((select count(*) from public.meal_plans p join public.meal_plan_days d on d.meal_plan_id = p.id
             join public.meals m on m.meal_plan_day_id = d.id join public.meal_items i on i.meal_id = m.id),
            1::bigint, 'plan tree join');

-- Nutritionist A: writes refused with 42501 -----------------------------------------------------
select t.fails(q, '42501', null, 'A writes ' || q) from (values
  -- a plan for B, or for a patient who is not A's
  ($$insert into public.meal_plans (professional_id, name) select nut_b, 'x' from ids$$),
  ($$insert into public.meal_plans (professional_id, client_id, name) select nut_a, pat_b, 'x' from ids$$),
  -- the sync push is an upsert: on B's plan id it is refused, not ignored
  ($$insert into public.meal_plans (id, professional_id, name) select '00000000-0000-4000-8000-00000000000b'::uuid, nut_a, 'x' from ids
     on conflict (id) do update set name = excluded.name$$),
  ($$insert into public.meal_plan_days (meal_plan_id, day_name) values ('00000000-0000-4000-8000-00000000000b', 'x')$$),
  ($$insert into public.meals (meal_plan_day_id, meal_type) values ('00000000-0000-4000-8000-0000000000db', 'x')$$),
  ($$insert into public.meal_items (meal_id, food_id) values ('00000000-0000-4000-8000-0000000000eb', gen_random_uuid())$$),
  ($$insert into public.anthropometry (client_id, measured_by) select pat_b, nut_a from ids$$),
  ($$insert into public.foods (name, is_public, source, created_by) select 'x', true, 'custom', nut_a from ids$$),
  ($$insert into public.foods (name, is_public, source, created_by) select 'x', false, 'custom', nut_b from ids$$),
  ($$insert into public.foods (id, name, is_public, source, created_by) select '00000000-0000-4000-8000-0000000000fb'::uuid, 'x', false, 'custom', nut_a from ids
     on conflict (id) do update set name = excluded.name$$),
  ($$insert into public.food_logs (client_id, meal_type) select pat_active, 'lunch' from ids$$),
  ($$insert into public.notifications (profile_id, type) select nut_a, 'x' from ids$$),
  ($$insert into public.professional_clients (professional_id, client_id) select nut_a, pat_b from ids$$),
  ($$insert into public.profiles (id, email, role) select pat_b, 'x@x.test', 'client' from ids$$),
  -- columns a user may not change on their own row, and the confirmed role
  ($$update public.profiles set sex = 'male' where id = auth.uid()$$),
  ($$update public.profiles set notification_prefs = '{}' where id = auth.uid()$$),
  ($$update public.profiles set role = 'client' where id = auth.uid()$$),
  ($$update public.professional_clients set goal = 'lose'$$)
) as c(q);
-- updates and deletes of rows A cannot see touch nothing
select t.eq(t.affected(q), 0, 'A changes nothing with ' || q) from (values
  ($$update public.meal_plans set name = 'x' where id = '00000000-0000-4000-8000-00000000000b'$$),
  ($$delete from public.meal_plans where id = '00000000-0000-4000-8000-00000000000b'$$),
  ($$delete from public.meal_plan_days where id = '00000000-0000-4000-8000-0000000000db'$$),
  ($$update public.profiles set full_name = 'x' where id in (select pat_active from ids)$$),
  ($$delete from public.foods where id = '00000000-0000-4000-8000-0000000000fb'$$),
  ($$delete from public.food_logs$$),
  ($$update public.professional_clients set status = 'active'$$),
  ($$delete from public.professional_clients where client_id in (select pat_b from ids)$$)
) as c(q);
-- what A may write
select t.eq(t.affected($$update public.profiles set full_name = 'Ana María', language = 'es'
                         where id = auth.uid()$$), 1, 'A updates own profile');
select t.eq(t.affected($$insert into public.anthropometry (client_id, weight_kg)
                         select pat_active, 60 from ids$$), 1, 'A measures an active patient');
select t.eq((select measured_by from public.anthropometry where weight_kg = 60),
            (select nut_a from ids), 'the author is filled in');
select t.eq(t.affected($$insert into public.foods (name, is_public, source, created_by)
                         select 'A bread', false, 'custom', nut_a from ids$$), 1, 'A adds a custom food');
select t.eq(t.affected($$insert into public.meal_plans (id, professional_id, client_id, name)
                         select '00000000-0000-4000-8000-00000000000a'::uuid, nut_a, pat_active, 'renamed' from ids
                         on conflict (id) do update set name = excluded.name$$), 1, 'A upserts own plan');
select t.eq(t.affected($$delete from public.professional_clients where client_id in (select pat_pending from ids)$$),
            1, 'A cancels a pending invitation');
reset role;

-- Patients ---------------------------------------------------------------------------------------
select t.login(pat_active) from ids;
select t.eq(t.count(q), n, 'patient reads ' || q) from (values
  ('select 1 from public.food_logs', 1::bigint),
  ('select 1 from public.water_logs', 1),
  ('select 1 from public.anthropometry', 2),   -- the seeded session and the one A added
  ('select 1 from public.meal_plans', 1),
  ('select 1 from public.meal_items', 1),
  ('select 1 from public.notifications', 0),
  ('select 1 from public.profiles', 2)   -- self and the nutritionist
) as c(q, n);
select t.fails($$insert into public.food_logs (client_id, meal_type) select pat_b, 'lunch' from ids$$,
               '42501', null, 'patient logs for another patient');
select t.fails($$insert into public.meal_plans (professional_id, name) select pat_active, 'x' from ids$$,
               '42501', null, 'patient writes a plan of their own');
select t.eq(t.affected($$update public.meal_plans set name = 'x'$$), 0, 'patient edits the plan');
select t.eq(t.affected($$insert into public.food_logs (client_id, meal_type) select pat_active, 'dinner' from ids$$),
            1, 'patient logs a meal');
select t.eq(t.affected($$insert into public.water_logs (client_id, amount_ml) select pat_active, 300 from ids$$),
            1, 'patient logs water');
select t.eq(t.affected($$update public.water_logs set deleted_at = now() where amount_ml = 300$$),
            1, 'patient undoes a water log');
reset role;

-- A patient answers their own link; a pending one becomes active, never the other way round.
update public.professional_clients set status = 'pending', accepted_at = null
where client_id = (select pat_active from ids);
select t.login(pat_active) from ids;
select t.eq(t.affected($$update public.professional_clients set status = 'active', share_cross_data = true$$),
            1, 'patient accepts');
select t.eq((select accepted_at is not null from public.professional_clients), true, 'accepted_at is set');
select t.fails($$update public.professional_clients set status = 'pending'$$, '42501', null,
               'patient moves an active link back to pending');
select t.fails($$update public.professional_clients set goal = 'gain'$$, '42501', null,
               'patient sets the goal');
reset role;

-- Anonymous callers read nothing of the public schema, write nothing, call nothing.
select t.login(null);
select t.eq(t.count(q), 0::bigint, 'anon reads ' || q) from (values
  ('select 1 from public.foods'), ('select 1 from public.profiles'),
  ('select 1 from public.notifications'), ('select 1 from public.professional_invites'),
  ('select 1 from public.pending_patient_profiles')
) as c(q);
select t.fails(q, '42501', null, 'anon ' || q) from (values
  ($$insert into public.foods (name) values ('x')$$),
  ('select public.touch_last_seen()')
) as c(q);
reset role;

rollback;
