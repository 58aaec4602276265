-- Deterministic seed data. Run by scripts/backend with the variables size (demo or large), seed
-- (a whole number) and demo_password, from this folder. The same seed gives the same rows (ids,
-- names, values); dates are relative to the day it runs.
\set ON_ERROR_STOP on
set max_parallel_workers_per_gather = 0;
set client_min_messages = warning;
begin;

-- A number in [0, 1) drawn from the seed and a key, independent of the order of evaluation.
create function pg_temp.rnd(p_key text) returns double precision
language sql immutable
as $$ select ('x' || substr(md5(current_setting('seed.number') || ':' || p_key), 1, 8))::bit(32)::bigint
             / 4294967296.0 $$;
create function pg_temp.uid(p_key text) returns uuid
language sql immutable
as $$ select (substr(h, 1, 12) || '4' || substr(h, 14, 3) || '8' || substr(h, 18, 15))::uuid
      from md5(current_setting('seed.number') || ':id:' || p_key) h $$;
select set_config('seed.number', :'seed', false);
select :'size' = 'large' as is_large \gset

-- Users: the gateway hashes passwords the same way.
create function pg_temp.add_user(p_key text, p_email text, p_name text, p_role text,
                                 p_password text, p_created timestamptz)
returns uuid
language sql
as $$
  insert into auth.users (id, email, encrypted_password, raw_user_meta_data, email_confirmed_at,
                          created_at, updated_at, last_sign_in_at)
  values (pg_temp.uid(p_key), p_email, extensions.crypt(p_password, extensions.gen_salt('bf', 6)),
          jsonb_build_object('full_name', p_name, 'role', p_role), p_created, p_created, p_created,
          p_created)
  returning id
$$;

-- Food catalogue: every base food per 100 g, per portion, organic and frozen. -------------------
create temp table base_food (name_en text, name_es text, name_it text, kcal float8,
  protein float8, carbs float8, fat float8, fiber float8, category text);
\copy base_food from 'foods.csv' with (format csv, header, delimiter '|')

insert into public.foods (id, name, name_en, name_es, name_it, brand, serving_size, serving_unit,
                          calories, protein, carbs, fat, fiber, sugar, sodium, source, source_id,
                          is_public)
select pg_temp.uid('food:' || b.name_en || ':' || v.kind),
       b.name_en || v.suffix_en, b.name_en || v.suffix_en, b.name_es || v.suffix_es,
       b.name_it || v.suffix_it, v.brand, v.size, 'g',
       round((b.kcal * v.size / 100)::numeric, 1), round((b.protein * v.size / 100)::numeric, 1),
       round((b.carbs * v.size / 100)::numeric, 1), round((b.fat * v.size / 100)::numeric, 1),
       round((b.fiber * v.size / 100)::numeric, 1),
       case when b.category in ('fruit', 'sweet', 'drink', 'dairy')
            then round((b.carbs * 0.7 * v.size / 100)::numeric, 1) end,
       round((pg_temp.rnd('sodium:' || b.name_en) * 120 * v.size / 100)::numeric),
       'catalogue', 'cat-' || lpad((row_number() over (order by b.name_en, v.kind))::text, 5, '0'),
       true
from base_food b
cross join (values
  ('plain', '', '', '', null::text, 100.0),
  ('portion', ', portion', ', porción', ', porzione', null, 150.0),
  ('organic', ' (organic)', ' (ecológico)', ' (biologico)', 'Verde Vivo', 100.0),
  ('frozen', ' (frozen)', ' (congelado)', ' (surgelato)', 'Frío Sur', 100.0)
) v(kind, suffix_en, suffix_es, suffix_it, brand, size);

create temp table food_pick as
select row_number() over (order by id) - 1 as n, id, calories, protein, carbs, fat, serving_size
from public.foods where is_public;

-- Plans: a week of five meals with three items each. ---------------------------------------------
create function pg_temp.make_plan(p_key text, p_professional uuid, p_client uuid, p_name text,
                                  p_active boolean, p_end date, p_water integer,
                                  p_created timestamptz)
returns uuid
language plpgsql
as $$
declare
  v_plan uuid := pg_temp.uid('plan:' || p_key);
  v_kcal float8 := 1600 + round(pg_temp.rnd('kcal:' || p_key) * 10) * 100;
  v_foods bigint := (select count(*) from pg_temp.food_pick);
begin
  insert into public.meal_plans (id, professional_id, client_id, name, description, is_active,
    target_calories, target_protein, target_carbs, target_fat, water_target_ml, end_date,
    created_at, updated_at)
  values (v_plan, p_professional, p_client, p_name, 'Seven days, five meals a day', p_active,
          v_kcal, round(v_kcal * 0.25 / 4), round(v_kcal * 0.5 / 4), round(v_kcal * 0.25 / 9),
          p_water, p_end, p_created, p_created);
  insert into public.meal_plan_days (id, meal_plan_id, day_name, "order")
  select pg_temp.uid('day:' || p_key || ':' || d), v_plan, 'day-' || d, d
  from generate_series(0, 6) d;
  insert into public.meals (id, meal_plan_day_id, meal_type, "order")
  select pg_temp.uid('meal:' || p_key || ':' || d || ':' || m), pg_temp.uid('day:' || p_key || ':' || d),
         (array['breakfast', 'morning_snack', 'lunch', 'afternoon_snack', 'dinner'])[m + 1], m
  from generate_series(0, 6) d, generate_series(0, 4) m;
  insert into public.meal_items (id, meal_id, food_id, quantity, serving_size, serving_unit,
                                 calories, protein, carbs, fat, "order")
  select pg_temp.uid('item:' || p_key || ':' || d || ':' || m || ':' || i),
         pg_temp.uid('meal:' || p_key || ':' || d || ':' || m), f.id, q.qty, f.serving_size, 'g',
         round((f.calories * q.qty)::numeric, 1), round((f.protein * q.qty)::numeric, 1),
         round((f.carbs * q.qty)::numeric, 1), round((f.fat * q.qty)::numeric, 1), i
  from generate_series(0, 6) d cross join generate_series(0, 4) m cross join generate_series(0, 2) i
  cross join lateral (select 0.5 + floor(pg_temp.rnd('qty:' || p_key || d || m || i) * 4) / 2 as qty) q
  join pg_temp.food_pick f
    on f.n = floor(pg_temp.rnd('food:' || p_key || ':' || d || ':' || m || ':' || i) * v_foods);
  return v_plan;
end
$$;

-- Logs from p_from to p_to: about four meals a day (each day kept with p_rate) and water.
create function pg_temp.make_logs(p_client uuid, p_from date, p_to date, p_rate float8)
returns void
language plpgsql
as $$
declare
  v_foods bigint := (select count(*) from pg_temp.food_pick);
begin
  insert into public.food_logs (id, client_id, food_id, meal_type, logged_at, logged_date,
                                quantity, serving_size, serving_unit, calories, protein, carbs,
                                fat, fiber, source)
  select pg_temp.uid('log:' || p_client || d || m), p_client, f.id, mt.meal_type,
         d + mt.at + make_interval(mins => floor(pg_temp.rnd('min:' || p_client || d || m) * 40)::int),
         d, 1, f.serving_size, 'g', f.calories, f.protein, f.carbs, f.fat, null, 'app'
  from generate_series(p_from, p_to, interval '1 day') gd(d0)
  cross join lateral (select gd.d0::date as d) dd(d)
  cross join generate_series(0, 3) m
  cross join lateral (select (array['breakfast', 'lunch', 'afternoon_snack', 'dinner'])[m + 1] as meal_type,
                             (array[interval '8 hours', interval '13 hours', interval '17 hours',
                                    interval '21 hours'])[m + 1] as at) mt
  join pg_temp.food_pick f on f.n = floor(pg_temp.rnd('lf:' || p_client || d || m) * v_foods)
  where pg_temp.rnd('day:' || p_client || d) < p_rate
    and pg_temp.rnd('meal:' || p_client || d || m) < 0.9;

  insert into public.water_logs (id, client_id, amount_ml, logged_at, logged_date)
  select pg_temp.uid('water:' || p_client || d || w), p_client, 250, d + interval '9 hours' + w * interval '90 minutes', d
  from generate_series(p_from, p_to, interval '1 day') gd(d0)
  cross join lateral (select gd.d0::date as d) dd(d)
  cross join generate_series(0, 7) w
  where pg_temp.rnd('day:' || p_client || d) < p_rate
    and w < 4 + floor(pg_temp.rnd('wn:' || p_client || d) * 5);
end
$$;

-- ISAK sessions every p_every days going back from p_last; body fat moves by p_trend per session.
create function pg_temp.make_measurements(p_client uuid, p_by uuid, p_sex text, p_age float8,
                                          p_count integer, p_last date, p_every integer,
                                          p_trend float8)
returns void
language plpgsql
as $$
declare
  k text := p_client::text;
  male boolean := p_sex = 'male';
  h float8 := case when male then 170 else 158 end + pg_temp.rnd('h:' || k) * 18;
  w0 float8 := h - 100 - 8 + pg_temp.rnd('w:' || k) * 22;
begin
  insert into public.anthropometry (id, client_id, measured_by, measured_at, sex, age_years,
    weight_kg, height_cm, sitting_height_cm, body_fat_pct, waist_cm, hip_cm, arm_right_cm,
    calf_right_cm, head_cm, arm_flexed_tensed_cm, forearm_cm, chest_mesosternal_cm,
    thigh_upper_cm, biacromial_cm, chest_transverse_cm, chest_anteroposterior_cm,
    biiliocristal_cm, humerus_biepicondylar_cm, femur_biepicondylar_cm, triceps_mm,
    subscapular_mm, biceps_mm, suprailiac_mm, supraespinal_mm, calf_mm, abdominal_mm, thigh_mm,
    adipose_mass_pct, muscle_mass_pct, residual_mass_pct, bone_mass_pct, skin_mass_pct,
    adipose_mass_kg, muscle_mass_kg, residual_mass_kg, bone_mass_kg, skin_mass_kg,
    endomorph, mesomorph, ectomorph, bmi, whr, protocol, caliper_brand, scale_brand, tape_brand,
    anthropometrist_name, formula_used, created_at, updated_at)
  select pg_temp.uid('anthro:' || k || ':' || s), p_client, p_by, at, p_sex, p_age - s * p_every / 365.0,
         round(w::numeric, 1), round(h::numeric, 1), round((h * 0.52)::numeric, 1), round(bf::numeric, 1),
         round((w * 0.9 + bf * 0.4)::numeric, 1), round((w * 0.75 + 45)::numeric, 1),
         round((24 + w / 10 + bf / 10)::numeric, 1), round((30 + w / 15)::numeric, 1),
         round((case when male then 57 else 55 end)::numeric, 1), round((27 + w / 10)::numeric, 1),
         round((23 + w / 30)::numeric, 1), round((80 + w / 3)::numeric, 1), round((48 + w / 6)::numeric, 1),
         round((h * (case when male then 0.235 else 0.22 end))::numeric, 1), round((h * 0.16)::numeric, 1),
         round((h * 0.11)::numeric, 1), round((h * 0.165)::numeric, 1), round((h * 0.039)::numeric, 2),
         round((h * 0.055)::numeric, 2),
         round((bf * 0.7)::numeric, 1), round((bf * 0.75)::numeric, 1), round((bf * 0.3)::numeric, 1),
         round((bf * 0.8)::numeric, 1), round((bf * 0.55)::numeric, 1), round((bf * 0.5)::numeric, 1),
         round((bf * 1.1)::numeric, 1), round((bf * 0.9)::numeric, 1),
         round((bf + 6)::numeric, 1), round((case when male then 48 else 42 end - (bf - 20) * 0.5)::numeric, 1),
         12, 11.5, 5.2, round((w * (bf + 6) / 100)::numeric, 2),
         round((w * (case when male then 48 else 42 end - (bf - 20) * 0.5) / 100)::numeric, 2),
         round((w * 0.12)::numeric, 2), round((w * 0.115)::numeric, 2), round((w * 0.052)::numeric, 2),
         round((bf / 6)::numeric, 1), round((case when male then 5 else 4 end - bf / 20)::numeric, 1),
         round((2.5 - w / 60)::numeric, 1), round((w / (h / 100) ^ 2)::numeric, 1),
         round(((w * 0.9 + bf * 0.4) / (w * 0.75 + 45))::numeric, 2),
         'ISAK level 1', 'Harpenden', 'Seca', 'Lufkin', 'Valeria Ortiz', 'kerr5', at, at
  from generate_series(0, p_count - 1) s
  cross join lateral (select (p_last - s * p_every + time '10:00')::timestamptz as at,
                             w0 - s * p_trend * 0.6 + pg_temp.rnd('ws:' || k || s) as w,
                             (case when male then 18 else 27 end) + pg_temp.rnd('bf:' || k) * 6
                               - s * p_trend as bf) x;
end
$$;

-- The demo nutritionist, who appears in both sizes. ---------------------------------------------
select pg_temp.add_user('nutritionist', 'demo.nutritionist@menvo.local', 'Valeria Ortiz',
                        'nutritionist', :'demo_password', now() - interval '400 days') as nut \gset
update public.profiles set language = 'es', phone = '+54 11 5555-0101' where id = :'nut';
insert into public.foods (id, name, name_es, serving_size, serving_unit, calories, protein, carbs,
                         fat, source, created_by, is_public)
values (pg_temp.uid('custom:1'), 'Valeria''s green smoothie', 'Licuado verde de Valeria', 300,
        'ml', 180, 6, 32, 3, 'custom', :'nut', false),
       (pg_temp.uid('custom:2'), 'Overnight oats', 'Avena nocturna', 250, 'g', 320, 14, 48, 8,
        'custom', :'nut', false);
select pg_temp.make_plan('template:' || n, :'nut', null, name, false, null, 2000,
                         now() - interval '200 days')
from (values (1, 'Mediterranean 1800 kcal'), (2, 'High protein 2200 kcal'),
             (3, 'Vegetarian 1600 kcal')) t(n, name);

\if :is_large
-- large: 300 patients with a year of logs, about 1,000 plans -------------------------------------
select pg_temp.add_user('patient:' || i, 'patient' || i || '@menvo.local',
                        (array['Lucía', 'Mateo', 'Sofía', 'Martín', 'Giulia', 'Marco', 'Emma', 'Leo',
                               'Valentina', 'Hugo'])[1 + i % 10] || ' ' ||
                        (array['García', 'Rossi', 'López', 'Bianchi', 'Smith', 'Fernández', 'Romano',
                               'Brown', 'Díaz', 'Ricci', 'Pérez', 'Conti'])[1 + (i / 10) % 12],
                        'client', :'demo_password', now() - interval '400 days')
from generate_series(1, 300) i;
update public.profiles p
set sex = case when pg_temp.rnd('sex:' || p.id) < 0.5 then 'male' else 'female' end,
    birth_date = date '1960-01-01' + floor(pg_temp.rnd('bd:' || p.id) * 15000)::int
where p.role = 'client';
insert into public.professional_clients (id, professional_id, client_id, status, goal, invited_at,
                                         accepted_at, share_cross_data)
select pg_temp.uid('link:' || p.id), :'nut', p.id,
       case when r < 0.9 then 'active' when r < 0.95 then 'pending' else 'inactive' end,
       (array['lose', 'maintain', 'gain', null])[1 + floor(pg_temp.rnd('goal:' || p.id) * 4)::int],
       now() - interval '380 days', case when r < 0.9 then now() - interval '379 days' end,
       pg_temp.rnd('share:' || p.id) < 0.3
from public.profiles p cross join lateral (select pg_temp.rnd('status:' || p.id) as r) x
where p.role = 'client';
-- Bulk rows: the producers' triggers (and foreign-key triggers) are skipped; the rows are valid.
-- Plans and measurements only for patients who accepted: a pending invitation writes nothing.
set session_replication_role = replica;
select pg_temp.make_plan('large:' || p.id || ':' || k, :'nut', p.id, 'Plan ' || (k + 1),
                         k = 2, current_date + 30 - (2 - k) * 120, 1500 + k * 500,
                         now() - (2 - k) * interval '120 days')
from public.profiles p
join public.professional_clients pc on pc.client_id = p.id and pc.status <> 'pending'
cross join generate_series(0, 2) k where p.role = 'client';
select pg_temp.make_plan('large-template:' || i, :'nut', null, 'Template ' || i, false, null,
                         2000, now() - interval '300 days')
from generate_series(1, 97) i;
select pg_temp.make_logs(p.id, current_date - 364, current_date, 0.85)
from public.profiles p where p.role = 'client';
select pg_temp.make_measurements(p.id, :'nut', p.sex, 30 + pg_temp.rnd('age:' || p.id) * 30, 12,
                                 current_date - 10, 30, 0.3)
from public.profiles p
join public.professional_clients pc on pc.client_id = p.id and pc.status <> 'pending'
where p.role = 'client';
set session_replication_role = origin;
\else
-- demo: a dozen patients covering what the screens show -----------------------------------------
create temp table demo (key text, name text, sex text, birth date, status text, goal text,
                        gym boolean, logs_from int, logs_to int, rate float8, plan text,
                        plan_end int, measures int, last_measured int, trend float8,
                        share boolean);
insert into demo values
  -- key        name                sex       birth          status      goal      gym   logs(from,to) rate plan        end  n  last  trend share
  ('lucia',   'Lucía Fernández',  'female', '1991-03-14', 'active',   'lose',     false, 59, 0, 0.95, 'active',  null, 5, 6,   -0.6, false),
  ('mateo',   'Mateo Rossi',      'male',   '1985-11-02', 'active',   'lose',     false, 59, 1, 0.9,  'active',  null, 4, 12,  0.7,  false),
  ('sofia',   'Sofía López',      'female', '1998-07-21', 'active',   'maintain', false, 59, 0, 0.85, 'ending',  3,    3, 20,  0,    false),
  ('giulia',  'Giulia Bianchi',   'female', '1979-01-30', 'active',   'gain',     false, 59, 2, 0.8,  'ended',   -5,   3, 15,  -0.3, false),
  ('martin',  'Martín Díaz',      'male',   '1988-05-09', 'active',   null,       false, 59, 6, 0.9,  'active',  null, 2, 25,  0.2,  false),
  ('emma',    'Emma Smith',       'female', '2001-09-17', 'active',   'maintain', false, null, null, 0, 'none', null, 0, null, 0,   false),
  ('hugo',    'Hugo Romano',      null,     null,         'active',   'lose',     false, 59, 0, 0.7,  'active',  null, 2, 75,  0,    false),
  ('valentina','Valentina Ricci', 'female', '1993-12-05', 'active',   'maintain', true,  59, 0, 0.9,  'active',  null, 3, 10,  0,    false),
  ('leo',     'Leo Conti',        'male',   '1990-02-11', 'active',   'gain',     false, 59, 0, 0.95, 'active',  null, 4, 8,   -0.2, true),
  ('camila',  'Camila Pérez',     'female', '1996-04-26', 'pending',  null,       false, null, null, 0, 'none', null, 0, null, 0,   false),
  ('marco',   'Marco Brown',      'male',   '1982-08-19', 'pending',  null,       false, null, null, 0, 'none', null, 0, null, 0,   false),
  ('elena',   'Elena García',     'female', '1975-10-08', 'inactive', 'lose',     false, 59, 40, 0.8, 'ended',  -30,  3, 45,  -0.4, false);
update demo set birth = null where key = 'hugo';

select pg_temp.add_user('patient:' || key, key || '@menvo.local', name, 'client', :'demo_password',
                        now() - interval '90 days')
from demo;
update public.profiles p set sex = d.sex, birth_date = d.birth,
       default_anthro_formula = case d.key when 'mateo' then 'faulkner' end
from demo d where p.id = pg_temp.uid('patient:' || d.key);

select pg_temp.add_user('gym-owner', 'gym.owner@menvo.local', 'Rafael Gómez', 'trainer',
                        :'demo_password', now() - interval '300 days') as gym_owner \gset
insert into public.gyms (id, name, owner_id) values (pg_temp.uid('gym'), 'Centro Vital', :'gym_owner');
select pg_temp.add_user('trainer', 'trainer@menvo.local', 'Tomás Rivas', 'trainer',
                        :'demo_password', now() - interval '300 days') as trainer \gset

insert into public.professional_clients (id, professional_id, client_id, gym_id, status, goal,
                                         invited_at, accepted_at, share_cross_data)
select pg_temp.uid('link:' || key), :'nut', pg_temp.uid('patient:' || key),
       case when gym then pg_temp.uid('gym') end, status, goal,
       case key when 'camila' then now() - interval '2 days' when 'marco' then now() - interval '3 hours'
                else now() - interval '80 days' end,
       case when status <> 'pending' then now() - interval '79 days' end, share
from demo;
insert into public.professional_clients (professional_id, client_id, service_type, status,
                                         invited_at, accepted_at)
values (:'trainer', pg_temp.uid('patient:leo'), 'training', 'active', now() - interval '60 days',
        now() - interval '59 days');

-- Plans with their trees, a food and water history, measurements (no producers while seeding).
set session_replication_role = replica;
select pg_temp.make_plan('demo:' || key, :'nut', pg_temp.uid('patient:' || key),
                         'Plan for ' || split_part(name, ' ', 1),
                         plan <> 'ended' or key = 'giulia',
                         case when plan_end is not null then current_date + plan_end end,
                         case key when 'leo' then 2500 else 2000 end, now() - interval '70 days')
from demo where plan <> 'none';
select pg_temp.make_plan('demo-old:lucia', :'nut', pg_temp.uid('patient:lucia'),
                         'First plan for Lucía', false, current_date - 40, 1800,
                         now() - interval '85 days');
select pg_temp.make_logs(pg_temp.uid('patient:' || key), current_date - logs_from,
                         current_date - logs_to, rate)
from demo where logs_from is not null;
select pg_temp.make_measurements(pg_temp.uid('patient:' || key), :'nut', coalesce(sex, 'male'),
                                 extract(year from age(coalesce(birth, date '1990-01-01'))),
                                 measures, current_date - last_measured, 28, trend)
from demo where measures > 0;
-- Giulia was also measured two weeks before her last session: the month's change in weight is
-- within measurement error.
insert into public.anthropometry
select (jsonb_populate_record(null::public.anthropometry,
          to_jsonb(a) || jsonb_build_object(
            'id', pg_temp.uid('anthro:giulia-between'),
            'measured_at', a.measured_at - interval '14 days',
            'created_at', a.measured_at - interval '14 days',
            'updated_at', a.measured_at - interval '14 days',
            'age_years', a.age_years - 14 / 365.0,
            'weight_kg', a.weight_kg - 0.2,
            'triceps_mm', a.triceps_mm + 0.2))).*
from public.anthropometry a
where a.id = pg_temp.uid('anthro:' || pg_temp.uid('patient:giulia')::text || ':0');

-- The sessions were taken with repeats: two readings of the skinfolds, the waist and the body
-- mass, a little apart (as an accredited anthropometrist's are), around the stored value.
insert into public.anthropometry_readings (id, anthropometry_id, client_id, measured_by, site,
                                           reading_1, reading_2, created_at, updated_at)
select pg_temp.uid('reading:' || a.id || ':' || v.site), a.id, a.client_id, a.measured_by, v.site,
       round((v.value - v.value * v.spread / 2)::numeric, 2), round((v.value + v.value * v.spread / 2)::numeric, 2),
       a.created_at, a.created_at
from public.anthropometry a
cross join lateral (values
  ('triceps_mm', a.triceps_mm, pg_temp.rnd('rt:' || a.id) * 0.06),
  ('subscapular_mm', a.subscapular_mm, pg_temp.rnd('rs:' || a.id) * 0.06),
  ('supraespinal_mm', a.supraespinal_mm, pg_temp.rnd('rp:' || a.id) * 0.06),
  ('abdominal_mm', a.abdominal_mm, pg_temp.rnd('ra:' || a.id) * 0.06),
  ('waist_cm', a.waist_cm, pg_temp.rnd('rw:' || a.id) * 0.008),
  ('weight_kg', a.weight_kg, pg_temp.rnd('rm:' || a.id) * 0.003)) v(site, value, spread)
where a.measured_by = :'nut' and v.value > 0;

-- The trainer's routines for Leo, who shares his data.
insert into public.routines (id, professional_id, client_id, name, is_active, created_at) values
  (pg_temp.uid('routine:1'), :'trainer', pg_temp.uid('patient:leo'), 'Strength block', true, now() - interval '50 days'),
  (pg_temp.uid('routine:2'), :'trainer', pg_temp.uid('patient:leo'), 'Winter conditioning', false, now() - interval '120 days');
insert into public.routine_days (id, routine_id, day_name, weekday, "order") values
  (pg_temp.uid('rday:1'), pg_temp.uid('routine:1'), 'Lunes', 1, 0),
  (pg_temp.uid('rday:2'), pg_temp.uid('routine:1'), 'Legs', 3, 1),
  (pg_temp.uid('rday:3'), pg_temp.uid('routine:1'), 'day-4', null, 2),
  (pg_temp.uid('rday:4'), pg_temp.uid('routine:2'), 'Full body', null, 0);
insert into public.exercises (id, routine_day_id, name, sets, reps, "order")
select pg_temp.uid('ex:' || d || ':' || e), pg_temp.uid('rday:' || d),
       (array['Squat', 'Bench press', 'Deadlift', 'Pull-up', 'Plank'])[e], 4, '8-10', e
from generate_series(1, 4) d, generate_series(1, 5) e where e <= 2 + d;

-- Open link invites: fresh, e-mailed twice, and expired.
insert into public.professional_invites (id, professional_id, email, token, created_at,
                                         expires_at, sent_at, send_count)
values (pg_temp.uid('invite:1'), :'nut', 'ines.moreno@example.com', md5(:'seed' || 'invite:1'),
        now() - interval '1 day', now() + interval '13 days', null, 0),
       (pg_temp.uid('invite:2'), :'nut', 'paolo.verdi@example.com', md5(:'seed' || 'invite:2'),
        now() - interval '5 days', now() + interval '9 days', now() - interval '2 hours', 2),
       (pg_temp.uid('invite:3'), :'nut', 'old.friend@example.com', md5(:'seed' || 'invite:3'),
        now() - interval '20 days', now() - interval '6 days', now() - interval '19 days', 1);

-- The inbox: one of each kind over the last days.
insert into public.notifications (id, profile_id, type, data, created_at)
values
  (pg_temp.uid('n:1'), :'nut', 'patient_accepted_invite',
   jsonb_build_object('patientName', 'Leo Conti', 'clientId', pg_temp.uid('patient:leo')), now() - interval '6 days'),
  (pg_temp.uid('n:2'), :'nut', 'patient_missed_meals',
   jsonb_build_object('patientName', 'Martín Díaz', 'days', 4, 'clientId', pg_temp.uid('patient:martin')), now() - interval '2 days'),
  (pg_temp.uid('n:3'), :'nut', 'patient_water_goal',
   jsonb_build_object('patientName', 'Lucía Fernández', 'clientId', pg_temp.uid('patient:lucia')), now() - interval '1 day'),
  (pg_temp.uid('n:4'), :'nut', 'patient_logged_meal',
   jsonb_build_object('patientName', 'Sofía López', 'mealType', 'lunch', 'clientId', pg_temp.uid('patient:sofia')), now() - interval '3 hours'),
  (pg_temp.uid('n:5'), :'nut', 'weekly_nutrition_report',
   jsonb_build_object('patients', 9), now() - interval '4 days');
set session_replication_role = origin;
\endif

commit;
analyze;
