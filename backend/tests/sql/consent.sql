-- A pending link is not the patient's consent. One patient, Pia, seen by professionals of every
-- kind of link: the nutritionist she accepted (real), one who invited her and waits (pending), one
-- with no link (none), one whose link she ended (gone), one she had accepted, then ended, who
-- invited her again (reinvited), and two trainers, one accepted and one waiting. Each read and
-- write about Pia runs as each of them; writes are undone after each try.
begin;

create temp table ids on commit drop as
select t.new_user('client', 'Pia') as pat,
       t.new_user('nutritionist', 'Real') as real,
       t.new_user('nutritionist', 'Pending') as pending,
       t.new_user('nutritionist', 'None') as none,
       t.new_user('nutritionist', 'Gone') as gone,
       t.new_user('nutritionist', 'Reinvited') as reinvited,
       t.new_user('trainer', 'Coach') as coach,
       t.new_user('trainer', 'Waiting coach') as coach_pending;
grant select on ids to authenticated;
create temp table actors on commit drop as
select a.name, a.uid from ids, lateral (values ('real', real), ('pending', pending), ('none', none),
  ('gone', gone), ('reinvited', reinvited), ('coach', coach), ('coach_pending', coach_pending),
  ('pat', pat)) a(name, uid);

update public.profiles set sex = 'female', birth_date = '1990-04-02', phone = '+39 06 000',
       default_anthro_formula = 'kerr5', notification_prefs = '{"patient_logged_meal": true}'
where id in (select pat from ids);
update public.profiles set notification_prefs = '{"patient_logged_meal": true}'
where id in (select unnest(array[real, pending, gone, reinvited]) from ids);

-- The links. The reinvited nutritionist measured Pia and wrote her a plan while accepted.
select t.link(real, pat, 'active'), t.link(gone, pat, 'inactive'), t.link(reinvited, pat, 'active'),
       t.link(coach, pat, 'active', 'training'), t.link(coach_pending, pat, 'pending', 'training')
from ids;
insert into public.meal_plans (id, professional_id, client_id, name, is_active)
select '00000000-0000-4000-8000-0000000000a1'::uuid, real, pat, 'Real plan', true from ids union all
select '00000000-0000-4000-8000-0000000000a2'::uuid, reinvited, pat, 'Old plan', false from ids;
-- and a template (no patient) for each nutritionist
insert into public.meal_plans (professional_id, name)
select n, 'Template' from ids, unnest(array[real, pending, none, gone, reinvited]) n;
insert into public.meal_plan_days (id, meal_plan_id, day_name) values
  ('00000000-0000-4000-8000-0000000000d1', '00000000-0000-4000-8000-0000000000a1', 'day-0'),
  ('00000000-0000-4000-8000-0000000000d2', '00000000-0000-4000-8000-0000000000a2', 'day-0');
insert into public.meals (id, meal_plan_day_id, meal_type) values
  ('00000000-0000-4000-8000-0000000000e1', '00000000-0000-4000-8000-0000000000d1', 'lunch'),
  ('00000000-0000-4000-8000-0000000000e2', '00000000-0000-4000-8000-0000000000d2', 'lunch');
insert into public.meal_items (meal_id, food_id) values
  ('00000000-0000-4000-8000-0000000000e1', gen_random_uuid()),
  ('00000000-0000-4000-8000-0000000000e2', gen_random_uuid());
insert into public.anthropometry (client_id, measured_by, weight_kg)
select pat, real, 60 from ids union all
select pat, reinvited, 61 from ids;
insert into public.routines (id, professional_id, client_id, name)
select '00000000-0000-4000-8000-0000000000b1'::uuid, coach, pat, 'Strength' from ids;
insert into public.routine_days (id, routine_id, day_name) values
  ('00000000-0000-4000-8000-0000000000c1', '00000000-0000-4000-8000-0000000000b1', 'Legs');

-- Pia ends the reinvited nutritionist's link; a new invitation makes it pending again, and the
-- pending nutritionist invites her for the first time.
update public.professional_clients set status = 'inactive'
where professional_id = (select reinvited from ids);
create temp table pat_email on commit drop as
select email from public.profiles where id = (select pat from ids);
grant select on pat_email to authenticated;
select t.login(reinvited) from ids;
select t.eq((select count(*) from public.invite_client((select email from pat_email))), 1::bigint,
            'an ended link is invited again');
select t.login(pending) from ids;
select t.eq((select count(*) from public.invite_client((select email from pat_email))), 1::bigint,
            'a first invitation');
select t.fails($$select public.invite_client('nobody@test.local')$$, 'P0001', 'CLIENT_NOT_FOUND',
               'an address without a patient account');
reset role;
select t.eq((select string_agg(p.full_name || ':' || pc.status, ',' order by p.full_name)
             from public.professional_clients pc join public.profiles p on p.id = pc.professional_id
             where pc.client_id = (select pat from ids)),
            'Coach:active,Gone:inactive,Pending:pending,Real:active,Reinvited:pending,Waiting coach:pending',
            'the links');

-- What Pia records after the invitations, and what it tells her professionals.
delete from public.notifications;
insert into public.food_logs (client_id, meal_type, calories) select pat, 'lunch', 500 from ids;
insert into public.water_logs (client_id, amount_ml) select pat, 250 from ids;
insert into public.notifications (profile_id, type) select pat, 'nutritionist_reminder' from ids;

-- The outcome of a statement run as an actor, then undone: 'ok' when it touched rows, '0' when it
-- touched none, else the error's code and message.
create function pg_temp.outcome(p_actor text, p_sql text) returns text
language plpgsql
as $$
declare
  v_uid uuid := (select uid from actors where name = p_actor);
  v_rows bigint;
  v_state text;
  v_message text;
begin
  begin
    perform t.login(v_uid);
    execute p_sql;
    get diagnostics v_rows = row_count;
    raise exception '%', case when v_rows = 0 then '0' else 'ok' end using errcode = 'MV000';
  exception when others then
    get stacked diagnostics v_state = returned_sqlstate, v_message = message_text;
  end;
  return case when v_state = 'MV000' then v_message else v_state || ' ' || v_message end;
end
$$;

-- Rows a query answers to an actor.
create function pg_temp.count_as(p_actor text, p_sql text) returns bigint
language plpgsql
as $$
declare
  v bigint;
begin
  begin
    perform t.login((select uid from actors where name = p_actor));
    v := t.count(p_sql);
    raise exception 'undo' using errcode = 'MV000';
  exception when sqlstate 'MV000' then
    null;
  end;
  return v;
end
$$;

-- Reads: rows about Pia each actor sees ----------------------------------------------------------
create temp table reads (q text, real bigint, pending bigint, none bigint, gone bigint,
                         reinvited bigint, coach bigint, coach_pending bigint) on commit drop;
insert into reads values
  -- the whole profile needs an accepted link (an ended one keeps what it had)
  ('select 1 from public.profiles where id = (select pat from ids)',            1, 0, 0, 1, 0, 1, 0),
  -- a pending one sees only what the invitation list shows
  ('select 1 from public.pending_patient_profiles where id = (select pat from ids)', 0, 1, 0, 0, 1, 0, 1),
  ('select 1 from public.pending_patient_profiles',                              0, 1, 0, 0, 1, 0, 1),
  -- and the link itself
  ('select 1 from public.professional_clients where client_id = (select pat from ids)', 1, 1, 0, 1, 1, 1, 1),
  -- health data: an active link, or what the reader recorded or wrote
  ('select 1 from public.anthropometry where client_id = (select pat from ids)', 2, 0, 0, 0, 1, 2, 0),
  ('select 1 from public.food_logs where client_id = (select pat from ids)',     1, 0, 0, 0, 0, 1, 0),
  ('select 1 from public.water_logs where client_id = (select pat from ids)',    1, 0, 0, 0, 0, 1, 0),
  ('select 1 from public.meal_plans where client_id = (select pat from ids)',    1, 0, 0, 0, 1, 0, 0),
  ('select 1 from public.meal_plan_days d join public.meal_plans p on p.id = d.meal_plan_id
     where p.client_id = (select pat from ids)',                                 1, 0, 0, 0, 1, 0, 0),
  ('select 1 from public.meals',                                                 1, 0, 0, 0, 1, 0, 0),
  ('select 1 from public.meal_items',                                            1, 0, 0, 0, 1, 0, 0),
  ('select 1 from public.routines where client_id = (select pat from ids)',      0, 0, 0, 0, 0, 1, 0),
  -- notifications: Pia's own, and her logged meal told only to the accepted nutritionist
  ('select 1 from public.notifications where profile_id = (select pat from ids)', 0, 0, 0, 0, 0, 0, 0),
  ('select 1 from public.notifications where data ->> ''clientId'' = (select pat from ids)::text',
                                                                                 1, 0, 0, 0, 0, 0, 0);
select t.eq(pg_temp.count_as(a.name, r.q), (to_jsonb(r) ->> a.name)::bigint, a.name || ' reads ' || r.q)
from reads r cross join actors a where a.name <> 'pat';

-- what a pending inviter sees of the patient, and no more
select t.eq(pg_temp.outcome('pending', $$select 1 from public.pending_patient_profiles
                                          where full_name = 'Pia' and email = (select email from pat_email)
                                            and role = 'client' and avatar_url is null$$),
            'ok', 'the pending list''s fields');
select t.eq(pg_temp.outcome('pending', q), '42703 column "' || c || '" does not exist', 'no ' || c)
from (values ('sex'), ('birth_date'), ('phone'), ('default_anthro_formula'), ('notification_prefs'),
             ('last_seen_at')) v(c),
     lateral (select format('select %I from public.pending_patient_profiles', c) as q) x;

-- A caller's own function in a filter meets no row of the view before the view's own condition.
create temp table seen (email text) on commit drop;
grant insert, select on seen to authenticated;
create function pg_temp.peek(p text) returns boolean
language plpgsql cost 0.0001
as $$ begin insert into seen values (p); return true; end $$;
select t.login(none) from ids;
select t.eq(t.count('select 1 from public.pending_patient_profiles where pg_temp.peek(email)'), 0::bigint,
            'none reads the view through a function');
reset role;
select t.eq((select count(*) from seen), 0::bigint, 'the function saw no row');

-- Writes about Pia: 'ok', '0' (touches nothing), or the error code (and words) ----------------
create temp table writes (q text, real text, pending text, none text, gone text, reinvited text)
  on commit drop;
insert into writes values
  -- the patient-level functions
  ($$select public.set_patient_demographics((select pat from ids), 'male', '1980-01-01')$$,
   'ok', '42501 not your patient', '42501 not your patient', '42501 not your patient', '42501 not your patient'),
  ($$select public.set_patient_anthro_formula((select pat from ids), 'faulkner')$$,
   'ok', '42501 not your patient', '42501 not your patient', '42501 not your patient', '42501 not your patient'),
  ($$select public.set_patient_goal((select pat from ids), 'gain')$$,
   'ok', '42501 not your patient', '42501 not your patient', '42501 not your patient', '42501 not your patient'),
  ($$select public.send_patient_reminder((select pat from ids), 'no_logs')$$,
   'ok', '42501 not your patient', '42501 not your patient', '42501 not your patient', '42501 not your patient'),
  -- measurements
  ($$insert into public.anthropometry (client_id, weight_kg) select pat, 70 from ids$$,
   'ok', '42501', '42501', '42501', '42501'),
  ($$insert into public.anthropometry (id, client_id, weight_kg)
     select id, client_id, 70 from public.anthropometry where measured_by = auth.uid()
     on conflict (id) do update set weight_kg = excluded.weight_kg$$,
   'ok', '0', '0', '0', '42501'),
  ($$update public.anthropometry set notes = 'x' where client_id = (select pat from ids)$$,
   'ok', '0', '0', '0', '0'),
  ($$delete from public.anthropometry where client_id = (select pat from ids)$$,
   'ok', '0', '0', '0', '0'),
  -- a new plan for her, or one of the writer's plans turned into hers
  ($$insert into public.meal_plans (professional_id, client_id, name, is_active)
     select auth.uid(), pat, 'Injected', true from ids$$,
   'ok', '42501', '42501', '42501', '42501'),
  ($$update public.meal_plans set client_id = (select pat from ids) where client_id is null$$,
   'ok', '42501', '42501', '42501', '42501'),
  ($$update public.meal_plans set is_active = true where client_id = (select pat from ids)$$,
   'ok', '0', '0', '0', '42501'),
  -- the parts of the accepted nutritionist's plan and of the reinvited one's old plan
  ($$insert into public.meal_plan_days (meal_plan_id, day_name) values ('00000000-0000-4000-8000-0000000000a1', 'x')$$,
   'ok', '42501', '42501', '42501', '42501'),
  ($$insert into public.meal_plan_days (meal_plan_id, day_name) values ('00000000-0000-4000-8000-0000000000a2', 'x')$$,
   '42501', '42501', '42501', '42501', '42501'),
  ($$update public.meal_plan_days set day_name = 'x'$$,
   'ok', '0', '0', '0', '42501'),
  ($$insert into public.meals (meal_plan_day_id, meal_type) values ('00000000-0000-4000-8000-0000000000d2', 'x')$$,
   '42501', '42501', '42501', '42501', '42501'),
  ($$update public.meals set notes = 'x'$$,
   'ok', '0', '0', '0', '42501'),
  ($$insert into public.meal_items (meal_id, food_id) values ('00000000-0000-4000-8000-0000000000e2', gen_random_uuid())$$,
   '42501', '42501', '42501', '42501', '42501'),
  ($$update public.meal_items set quantity = 2$$,
   'ok', '0', '0', '0', '42501'),
  -- her own records stay hers
  ($$insert into public.food_logs (client_id, meal_type) select pat, 'lunch' from ids$$,
   '42501', '42501', '42501', '42501', '42501'),
  ($$update public.profiles set full_name = 'x' where id = (select pat from ids)$$,
   '0', '0', '0', '0', '0'),
  -- removing what one wrote, or the link, needs no consent
  ($$delete from public.meal_plans where client_id = (select pat from ids)$$,
   'ok', '0', '0', '0', 'ok'),
  ($$delete from public.meal_items$$,
   'ok', '0', '0', '0', 'ok'),
  ($$select public.delete_nutrition_patient((select pat from ids))$$,
   'ok', 'ok', 'ok', 'ok', 'ok');
select t.eq(o = e or o like e || ' %', true, a.name || ' writes ' || w.q || ': ' || o)
from writes w cross join actors a,
     lateral (select to_jsonb(w) ->> a.name as e, pg_temp.outcome(a.name, w.q) as o) x
where a.name in ('real', 'pending', 'none', 'gone', 'reinvited');

-- The same for routines, as the accepted and the waiting trainer.
create temp table routine_writes (q text, coach text, coach_pending text) on commit drop;
insert into routine_writes values
  ($$insert into public.routines (professional_id, client_id, name) select auth.uid(), pat, 'x' from ids$$, 'ok', '42501'),
  ($$insert into public.routine_days (routine_id, day_name)
     select id, 'x' from public.routines where professional_id = auth.uid()$$, 'ok', '0'),
  ($$insert into public.exercises (routine_day_id, name) values ('00000000-0000-4000-8000-0000000000c1', 'x')$$, 'ok', '42501'),
  ($$insert into public.routine_days (routine_id, day_name) values ('00000000-0000-4000-8000-0000000000b1', 'x')$$, 'ok', '42501');
select t.eq(split_part(pg_temp.outcome(a.name, w.q), ' ', 1), to_jsonb(w) ->> a.name,
            a.name || ' writes ' || w.q)
from routine_writes w cross join actors a where a.name in ('coach', 'coach_pending');

-- The ended trainer keeps authorship but writes nothing more about her.
update public.professional_clients set status = 'inactive' where professional_id = (select coach from ids);
select t.eq(split_part(pg_temp.outcome('coach', q), ' ', 1), e, 'ended trainer: ' || q) from (values
  ($$update public.routines set name = 'x'$$, '42501'),
  ($$insert into public.routine_days (routine_id, day_name) values ('00000000-0000-4000-8000-0000000000b1', 'x')$$, '42501'),
  ($$update public.routine_days set day_name = 'x'$$, '42501'),
  ($$delete from public.routine_days$$, 'ok')
) as c(q, e);

-- The invitation flow still works while pending: resend (too soon here), cancel, and Pia's accept.
select t.eq(pg_temp.outcome('pending', $$select public.resend_invitation(
              (select id from public.professional_clients where professional_id = auth.uid()))$$),
            'PT429 RESEND_TOO_SOON', 'resend');
select t.eq(pg_temp.outcome('pending', $$delete from public.professional_clients
                                          where client_id = (select pat from ids)$$),
            'ok', 'cancel');
select t.login(pat) from ids;
select t.eq(t.affected($$update public.professional_clients set status = 'active'
                         where professional_id = (select pending from ids)$$), 1, 'Pia accepts');
reset role;
select t.eq(pg_temp.count_as('pending', 'select 1 from public.profiles where id = (select pat from ids)'),
            1::bigint, 'accepted: the whole profile');
select t.eq(pg_temp.count_as('pending', 'select 1 from public.pending_patient_profiles'),
            0::bigint, 'accepted: no longer in the pending list');
select t.eq(pg_temp.count_as('pending', 'select 1 from public.food_logs'), 1::bigint, 'accepted: her logs');
select t.eq(pg_temp.outcome('pending', $$select public.set_patient_goal((select pat from ids), 'lose')$$),
            'ok', 'accepted: the goal');
select t.eq(pg_temp.outcome('pending', $$insert into public.anthropometry (client_id, weight_kg)
                                          select pat, 70 from ids$$),
            'ok', 'accepted: a measurement');

-- Nothing about Pia changed through the refused calls: every try above was undone either way.
select t.eq((select concat_ws(' ', sex, birth_date, default_anthro_formula) from public.profiles
             where id = (select pat from ids)),
            'female 1990-04-02 kerr5', 'her profile is untouched');

rollback;
